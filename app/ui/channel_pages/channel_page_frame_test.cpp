/*
 * Checks the frame shared by the channel settings pages, the helpers those pages save and test
 * credentials with, and how the real pages behave when the keyring is absent, locked or refuses
 * writes. Timed checks run on a test clock, so they state exact moments. Page tests build a page,
 * put it in a host and play the channels tab's part themselves: they record or drop the actions a
 * page sends and hand back a changed instance through `update`. Keyring tests put a fake store in
 * a dependency scope before the page exists, then change the store and wait for the page's notices
 * to follow. Settings are in memory and are created before the host.
 */
#include "app/channels/lb_compatible/lb_compatible1_client.h"
#include "app/channels/listenbrainz/listen_brainz_client.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/boolean_option.h"
#include "app/ui/channel_pages/channel_config_header.h"
#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/channel_pages.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/channel_validation_state.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/keyring_notice.h"
#include "app/ui/channel_pages/page_credentials.h"
#include "app/ui/hint.h"
#include "app/ui/main_window/basic_channel_page.h"
#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using Kind = ChannelValidationState::Kind;

/// A keychain whose Secret Service can be taken away and brought back, as the bus tells it.
class ComingAndGoingKeychainStore : public SelectiveKeychainStore
{
public:
    // False wins over the flags below: an absent service reports Unavailable even when `locked`
    // and `partial` are set.
    bool present = true;
    /// There, but locked: reads find nothing and an unlock is asked through the keyring's prompt.
    bool locked = false;
    /// Whether the user answers the keyring's prompt rather than dismiss it.
    bool grantsUnlock = false;
    /// The locked keyring is one of several: another one serves the rest and takes writes.
    bool partial = false;
    // Counts requests, not successes: a dismissed prompt raises it too, which lets a test prove
    // that nothing asked without the user.
    int unlocks = 0;

    // `partial` matters only while the keyring is present and locked. With present, locked and
    // partial all true the answer is Partial; without `partial` it is Unavailable, and with
    // `locked` false it is Available whatever `partial` says.
    KeychainStatus status() const override
    {
        if (present && locked && partial)
            return KeychainStatus::Partial;
        return present && !locked ? KeychainStatus::Available : KeychainStatus::Unavailable;
    }
    // Must agree with `status()`: there is no error exactly when the status is Available. Absence
    // is tested first, then the partial case before the plain locked one, since the plain test
    // would also match it. The tests compare the notices' text with this message.
    std::optional<KeychainError> unavailableError() const override
    {
        if (!present)
            return KeychainError::unavailable(u"The name org.freedesktop.secrets was not provided"_qs);
        if (locked && partial)
            return KeychainError::promptUnanswered(u"1 items stayed locked"_qs, u"Work"_qs);
        if (locked)
            return KeychainError::locked(u"the keyring stayed locked"_qs, u"Login"_qs);
        return std::nullopt;
    }
    // Announces even when the value stays the same, so `setPresent(true)` on a present store
    // serves as a bare "look again" for the page.
    void setPresent(bool value)
    {
        present = value;
        announceChange();
    }
    // The request is counted before the answer is decided. A dismissed prompt throws and announces
    // nothing, as nothing has changed; a granted one clears `locked` first and announces
    // afterwards, so whoever reads the store on the announcement finds it open.
    QCoro::Task<void> unlock(CancellationToken) override
    {
        ++unlocks;
        if (!grantsUnlock)
            throw KeychainError::locked(u"the unlock was dismissed"_qs, u"Login"_qs);
        locked = false;
        announceChange();
        co_return;
    }
    /// Every write refused, as a keyring that stayed locked refuses it.
    bool refusesWrites = false;
    // Not a coroutine itself: it hands on the task of whichever path it picks. A refusal therefore
    // reaches the caller when the task is awaited, as it would from a real write, and not as a
    // throw from the call.
    QCoro::Task<void> set(const QString &service, const QString &account, const QString &value) override
    {
        if (refusesWrites)
            return refuseLocked();
        return SelectiveKeychainStore::set(service, account, value);
    }

private:
    static QCoro::Task<void> refuseLocked()
    {
        // The exception is kept in the returned task. The `co_return` after it is never reached,
        // but it is what makes this function a coroutine; without it the throw would leave the
        // call directly.
        throw KeychainError::locked(u"the keyring stayed locked"_qs, u"Login"_qs);
        co_return;
    }
};

// Passes any token as belonging to "alice" without a request, so a save gets beyond validation to
// the keychain write.
QCoro::Task<QString> acceptedToken(QString, CancellationToken)
{
    co_return u"alice"_qs;
}

/// The notices of `page` that the page shows in its current state.
QList<KeyringNotice *> shownNotices(QWidget *page)
{
    QList<KeyringNotice *> shown;
    for (KeyringNotice *notice : page->findChildren<KeyringNotice *>()) {
        // Visibility is judged relative to the page: a notice inside a hidden section does not
        // count, while one that is merely scrolled out of view does.
        if (notice->isVisibleTo(page))
            shown.append(notice);
    }
    return shown;
}

/// A page with one option section, as the scrobbling pages have.
class SamplePage : public ChannelPageFrame
{
public:
    // The settings are passed explicitly because the frame falls back to the application's own
    // user defaults when it gets null, and the hint would then depend on the machine running the
    // test.
    SamplePage(ChannelInstance instance, Send send, Settings &settings)
        : ChannelPageFrame(std::move(instance), std::move(send), { .settings = &settings }, u"Sample *hint*."_qs)
    {
        // Sections can be added here because the frame's constructor has already built the
        // container they go into. The values are filled in later, when the frame renders.
        QGroupBox *automatic = addSection(u"Automatic"_qs);
        autoPublish = addOptionToggle(
            automatic, u"Automatically scrobble new tracks"_qs, u"autoPublish"_qs, BooleanOptionRule::onUnlessFalse);
        autoPost = addOptionToggle(automatic, u"Post"_qs, u"autoPostEnabled"_qs, BooleanOptionRule::offUnlessTrue);
    }

    QCheckBox *autoPublish = nullptr;
    QCheckBox *autoPost = nullptr;
    // Counts calls of `pageAppeared`, which the frame makes once, the first time the page is
    // shown.
    int appearances = 0;

protected:
    QString pageTitle(const ChannelInstance &instance) const override { return instance.displayName; }
    QString enableText(const ChannelInstance &instance) const override
    {
        return u"Enable "_qs + instance.displayName + u" scrobbling"_qs;
    }
    void pageAppeared() override { ++appearances; }
};

/// A check that answers on the test clock after `delay`, or fails then.
QCoro::Task<QString> answerAfter(std::shared_ptr<Clock> clock, Duration delay, bool fails, CancellationToken token)
{
    // The wait comes before the decision to fail, so a failure happens at `delay` and not at the
    // start.
    co_await clock->sleep(delay, token);
    if (fails)
        throw KeychainError::interactionNotAllowed();
    co_return u"account"_qs;
}

/// When the test finished and with what, by test-clock time.
struct TimedOutcome
{
    // Empty while the test is still running; the tests use that to tell "not finished yet". By the
    // time it is set, either `value` or `failure` has been filled.
    std::optional<Duration> endedAt;
    std::optional<QString> value;
    std::optional<QString> failure;
};

// `outcome` is held by reference across suspensions, so callers declare it before the task and
// keep it until the task has ended. The clock is taken by value and lives in the coroutine's own
// frame.
QCoro::Task<void> runTimedTest(std::shared_ptr<Clock> clock, Duration delay, bool fails, TimedOutcome &outcome,
    CancellationToken cancellation = {})
{
    // Kept in a named local so that the callable stays alive in this coroutine's frame while the
    // call below is suspended.
    std::function<QCoro::Task<QString>(CancellationToken)> check
        = [clock, delay, fails](CancellationToken token) { return answerAfter(clock, delay, fails, token); };
    try {
        QString value = co_await checkTakingAtLeast<QString>(clock, check, cancellation);
        outcome.value = value;
    } catch (...) {
        outcome.failure = localizedDescription(std::current_exception());
    }
    // Outside the `try`, so the time is recorded for a pass and for a failure alike.
    outcome.endedAt = clock->now();
}

} // namespace

// Qt Test runs the private slots as tests; a slot whose name ends in `_data` supplies the rows for
// the slot of the same name without the suffix.
class ChannelPageFrameTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows that tell the rules apart are those where the text is neither "true" nor "false":
    // the two expected columns then differ, because each rule looks for one exact word and takes
    // anything else as its default.
    void booleanOptionsReadByTheirRule_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("onUnlessFalse");
        QTest::addColumn<bool>("offUnlessTrue");
        QTest::newRow("absent") << std::optional<QString>() << true << false;
        QTest::newRow("true") << std::optional<QString>(u"true"_qs) << true << true;
        QTest::newRow("false") << std::optional<QString>(u"false"_qs) << false << false;
        QTest::newRow("yes") << std::optional<QString>(u"yes"_qs) << true << false;
        // Matching is case-sensitive. "TRUE" is not "false", so the first rule gives on; it is not
        // "true" either, so the second gives off.
        QTest::newRow("TRUE") << std::optional<QString>(u"TRUE"_qs) << true << false;
        QTest::newRow("empty") << std::optional<QString>(QString()) << true << false;
    }
    void booleanOptionsReadByTheirRule()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, onUnlessFalse);
        QFETCH(bool, offUnlessTrue);
        QMap<QString, QString> config;
        // For the absent row the key is left out of the map altogether, which is a different case
        // from a key with an empty text.
        if (stored)
            config.insert(u"autoPublish"_qs, *stored);
        QCOMPARE(readBooleanOption(config, u"autoPublish"_qs, BooleanOptionRule::onUnlessFalse), onUnlessFalse);
        QCOMPARE(readBooleanOption(config, u"autoPublish"_qs, BooleanOptionRule::offUnlessTrue), offUnlessTrue);
    }

    void commitsTrimSpacesAndTabsButKeepLineBreaks()
    {
        QCOMPARE(trimmedSpacesAndTabs(u" \t token \t"_qs), u"token"_qs);
        // The trailing space goes, but the line break at the front stops the trimming there, so
        // the space behind it stays.
        QCOMPARE(trimmedSpacesAndTabs(u"\n token\n "_qs), u"\n token\n"_qs);
        QCOMPARE(trimmedSpacesAndTabs(u" \t "_qs), QString());
    }

    void aQuickPassingCheckIsAnsweredAfterTheMinimum()
    {
        auto clock = std::make_shared<TestClock>();
        TimedOutcome outcome;
        auto test = runTimedTest(clock, 200ms, false, outcome);
        // The check has its answer at 200 ms, yet the test must still be running, since a pass is
        // held back until the minimum time is over.
        clock->advance(200ms);
        QVERIFY(!outcome.endedAt);
        // 200 + 1299 = 1499 ms, one short of the 1500 ms minimum. The next step of 1 ms reaches
        // it, which shows that the minimum counts from the start and is not added to the check's
        // own 200 ms.
        clock->advance(1299ms);
        QVERIFY(!outcome.endedAt);
        clock->advance(1ms);
        QCOMPARE(outcome.endedAt, std::optional<Duration>(1500ms));
        QCOMPARE(outcome.value, std::optional<QString>(u"account"_qs));
        // No sleep may be left waiting on the clock once the test has ended.
        QCOMPARE(clock->sleeperCount(), 0);
    }

    void aFailingCheckEndsTheTestAsSoonAsItFails()
    {
        auto clock = std::make_shared<TestClock>();
        TimedOutcome outcome;
        auto test = runTimedTest(clock, 200ms, true, outcome);
        clock->advance(200ms);
        TestClock::drainPostedWork();
        // The clock is not moved past 200 ms, so a failure that waited for the 1500 ms minimum
        // would leave `endedAt` empty here.
        QCOMPARE(outcome.endedAt, std::optional<Duration>(200ms));
        QCOMPARE(outcome.failure, std::optional<QString>(KeychainError::interactionNotAllowed().message()));
        // The pause went with it.
        QCOMPARE(clock->sleeperCount(), 0);
    }

    void aCancelledTestFails()
    {
        auto clock = std::make_shared<TestClock>();
        CancellationSource cancellation;
        TimedOutcome outcome;
        // The check ignores the cancellation and passes; the pause that was cut short fails the test.
        std::function<QCoro::Task<QString>(CancellationToken)> check
            = [clock](CancellationToken) { return answerAfter(clock, 100ms, false, {}); };
        // The closure captures by reference and its coroutine reads those captures after
        // suspending, so the closure must outlive the task. That is why it has a name; calling an
        // unnamed lambda in place would leave the captures dangling.
        auto run = [&]() -> QCoro::Task<void> {
            try {
                const CancellationToken token = cancellation.token();
                const std::shared_ptr<Clock> pausing = clock;
                QString value = co_await checkTakingAtLeast<QString>(pausing, check, token);
                outcome.value = value;
            } catch (...) {
                outcome.failure = localizedDescription(std::current_exception());
            }
            outcome.endedAt = clock->now();
        };
        auto test = run();
        clock->advance(50ms);
        // Cancelled at 50 ms, halfway through the check's 100 ms.
        cancellation.cancel();
        clock->advance(50ms);
        QCOMPARE(outcome.failure, std::optional<QString>(u"cancelled"_qs));
        // The end comes at 100 ms, when the check has answered, and not at 50 ms: a check that
        // ignores the cancellation is still waited for, and its passing answer is then dropped in
        // favour of the failure.
        QCOMPARE(outcome.endedAt, std::optional<Duration>(100ms));
    }

    void credentialsAreWrittenInOrder()
    {
        auto store = std::make_shared<SelectiveKeychainStore>();
        const ChannelKeychain keychain(ChannelInstanceID(u"listenbrainz"_qs), store);
        // The list pairs an entry's name with its value, name first. `ChannelKeychain::set` takes
        // them the other way round, value first.
        waitForTask(PageCredentials::store(keychain, { { u"userToken"_qs, u"t"_qs }, { u"username"_qs, u"u"_qs } }));
        QCOMPARE(keychain.string(u"userToken"_qs), std::optional<QString>(u"t"_qs));
        QCOMPARE(keychain.string(u"username"_qs), std::optional<QString>(u"u"_qs));
    }

    void aFailedWriteRollsBackWhatWasWritten_data()
    {
        QTest::addColumn<std::optional<QString>>("earlierToken");
        QTest::newRow("nothing stored before") << std::optional<QString>();
        QTest::newRow("an earlier token") << std::optional<QString>(u"old"_qs);
    }
    // The first of two writes succeeds and the second is refused. The first must then be undone:
    // with nothing stored before, the token is gone again; with "old" stored before, "new" is
    // replaced by "old".
    void aFailedWriteRollsBackWhatWasWritten()
    {
        QFETCH(std::optional<QString>, earlierToken);
        auto store = std::make_shared<SelectiveKeychainStore>();
        const ChannelKeychain keychain(ChannelInstanceID(u"listenbrainz"_qs), store);
        if (earlierToken)
            waitForTask(keychain.set(*earlierToken, u"userToken"_qs));
        // Only the second entry is refused, so that there is a finished write to roll back.
        store->refusedEntries = { u"username"_qs };
        bool threw = false;
        try {
            waitForTask(
                PageCredentials::store(keychain, { { u"userToken"_qs, u"new"_qs }, { u"username"_qs, u"u"_qs } }));
        } catch (const KeychainError &) {
            threw = true;
        }
        // The rollback must not swallow the error; the page needs it to tell the user that the
        // save failed.
        QVERIFY(threw);
        // Comparing with the optional covers both rows, since an empty one means that no entry may
        // be left.
        QCOMPARE(keychain.string(u"userToken"_qs), earlierToken);
        QCOMPARE(keychain.string(u"username"_qs), std::optional<QString>());
    }

    void aFailedRemovalIsReportedAndKeepsTheEntries()
    {
        auto store = std::make_shared<SelectiveKeychainStore>();
        const ChannelKeychain keychain(ChannelInstanceID(u"maloja"_qs), store);
        // Stores the value "key" under the name "apiKey".
        waitForTask(keychain.set(u"key"_qs, u"apiKey"_qs));
        store->failsRemovals = true;
        QVERIFY_THROWS_EXCEPTION(KeychainError, waitForTask(PageCredentials::removeAll(keychain)));
        QCOMPARE(keychain.string(u"apiKey"_qs), std::optional<QString>(u"key"_qs));
        // The same keychain is used for a second try, to show that a failed removal does not stand
        // in the way of a later one.
        store->failsRemovals = false;
        waitForTask(PageCredentials::removeAll(keychain));
        QCOMPARE(keychain.string(u"apiKey"_qs), std::optional<QString>());
    }

    void theFrameShowsHeaderEnableSectionAndHint()
    {
        const auto settings = Settings::createInMemory();
        SentActions sent;
        const ChannelInstance instance
            = pageInstance(ChannelType::lbCompatible, u"lbCompatible"_qs, true, {}, u"Koito"_qs);
        auto *page = new SamplePage(instance, sent.sender(), *settings);
        PageHost host(page, instance);
        QCOMPARE(page->header()->title(), u"Koito"_qs);
        QCOMPARE(page->header()->textFormat(), Qt::PlainText);
        QVERIFY(page->header()->font().bold());
        QCOMPARE(page->enableToggle()->text(), u"Enable Koito scrobbling"_qs);
        QVERIFY(page->enableToggle()->isChecked());
        QVERIFY(page->hint()->isVisible());
        QCOMPARE(page->hint()->mdString(), u"Sample *hint*."_qs);
        QVERIFY(page->sections()->isVisible());
        QCOMPARE(page->appearances, 1);
        host.saveScreenshot(u"channel_page_frame"_qs);

        // The setting is changed while the page is on screen and no `update` follows: the hint has
        // to follow the setting by itself.
        settings->setValue(Hint::showHintsKey(), false);
        QVERIFY(!page->hint()->isVisible());
    }

    // A reader's "activate", switch access and voice control use the toggle's action: it does
    // what the click does, the toggle showing what the tab made of it.
    void theEnableTogglesActionDoesWhatItsClickDoes()
    {
        const auto settings = Settings::createInMemory();
        SentActions sent;
        ChannelInstance instance = pageInstance(ChannelType::maloja, u"maloja"_qs, false, {});
        auto *page = new SamplePage(instance, sent.sender(), *settings);
        PageHost host(page, instance);
        QAccessibleInterface *toggle = QAccessible::queryAccessibleInterface(page->enableToggle());
        QVERIFY(toggle && toggle->actionInterface());
        // The frame listens to `clicked`, so an action that only changed the check mark would send
        // nothing and leave the list of actions empty.
        toggle->actionInterface()->doAction(toggle->actionInterface()->actionNames().first());
        QCOMPARE(sent.actions, (QList<ChannelsTabFeature::Action> { ChannelsTabFeature::SetEnabled { true } }));
        // The sender only records the action, so the page's instance is still off, and the frame
        // sets the toggle back to that after sending.
        QVERIFY(!page->enableToggle()->isChecked());
    }

    void aSwitchedOffInstanceShowsTheEnableSectionOnly()
    {
        const auto settings = Settings::createInMemory();
        SentActions sent;
        ChannelInstance instance
            = pageInstance(ChannelType::maloja, u"maloja"_qs, false, { { u"autoPublish"_qs, u"false"_qs } });
        auto *page = new SamplePage(instance, sent.sender(), *settings);
        PageHost host(page, instance);
        QVERIFY(page->enableToggle()->isVisible());
        QVERIFY(!page->enableToggle()->isChecked());
        QVERIFY(!page->sections()->isVisible());

        page->enableToggle()->click();
        QCOMPARE(sent.actions, (QList<ChannelsTabFeature::Action> { ChannelsTabFeature::SetEnabled { true } }));
        // The toggle follows the tab's state, not the click.
        QVERIFY(!page->enableToggle()->isChecked());

        // From here the test acts as the tab: it changes its own copy of the instance and hands it
        // over, which is the only way the page learns of the new state.
        instance.isEnabled = true;
        page->update(instance, {});
        QVERIFY(page->enableToggle()->isChecked());
        QVERIFY(page->sections()->isVisible());
        // The stored values are shown again.
        QVERIFY(!page->autoPublish->isChecked());
    }

    void optionTogglesReadTheirRuleAndWriteTrueOrFalse()
    {
        const auto settings = Settings::createInMemory();
        SentActions sent;
        ChannelInstance instance = pageInstance(ChannelType::listenbrainz, u"listenbrainz"_qs);
        auto *page = new SamplePage(instance, sent.sender(), *settings);
        PageHost host(page, instance);
        QVERIFY(page->autoPublish->isChecked());
        QVERIFY(!page->autoPost->isChecked());

        // "yes" is neither of the words the rules look for, so each toggle shows its rule's
        // default: `autoPublish` on, `autoPost` off.
        instance.config = { { u"autoPublish"_qs, u"yes"_qs }, { u"autoPostEnabled"_qs, u"yes"_qs } };
        page->update(instance, {});
        QVERIFY(page->autoPublish->isChecked());
        QVERIFY(!page->autoPost->isChecked());

        page->autoPublish->click();
        page->autoPost->click();
        // The text sent comes from the state the click asked for: on becomes "false", off becomes
        // "true". The stored "yes" is never sent back.
        QCOMPARE(sent.actions,
            (QList<ChannelsTabFeature::Action> { ChannelsTabFeature::UpdateConfig { u"autoPublish"_qs, u"false"_qs },
                ChannelsTabFeature::UpdateConfig { u"autoPostEnabled"_qs, u"true"_qs } }));
    }

    void aChangeTheTabCouldNotStoreIsShown()
    {
        const auto settings = Settings::createInMemory();
        SentActions sent;
        const ChannelInstance instance = pageInstance(ChannelType::listenbrainz, u"listenbrainz"_qs);
        auto *page = new SamplePage(instance, sent.sender(), *settings);
        PageHost host(page, instance,
            { .displayNameError = {},
                .baseURLError = {},
                .saveError = u"The change could not be saved: disk full"_qs });
        // The error label sits outside the sections container, so switching the instance off would
        // not hide it.
        QVERIFY(page->saveErrorLabel()->isVisible());
        QCOMPARE(page->saveErrorLabel()->text(), u"The change could not be saved: disk full"_qs);
        // Inputs without an error clear the earlier message; the page does not keep it on its own.
        page->update(instance, {});
        QVERIFY(!page->saveErrorLabel()->isVisible());
    }

    void anAsyncButtonTakesNoClicksWhileItRuns()
    {
        AsyncButton button(u"Save Token"_qs);
        button.show();
        ReadyLatch release;
        int runs = 0;
        button.setAction([&]() -> QCoro::Task<void> {
            // Counted before the wait, so `runs` tells how often the action was started, not how
            // often it finished.
            ++runs;
            co_await release.wait();
        });
        button.button()->click();
        QVERIFY(button.isRunning());
        QVERIFY(!button.button()->isEnabled());
        QVERIFY(button.progress()->isVisible());
        // `trigger()` does not go through the disabled inner button, so it needs its own refusal
        // while a run is under way.
        button.trigger();
        QCOMPARE(runs, 1);

        release.open();
        // The action ends in its own time after the latch opens, so the state is polled instead of
        // read at once.
        QTRY_VERIFY(!button.isRunning());
        QVERIFY(button.button()->isEnabled());
        QVERIFY(!button.progress()->isVisible());

        button.setAllowed(false);
        QVERIFY(!button.button()->isEnabled());
        // A button that is not allowed refuses `trigger()` as well as clicks, even though nothing
        // is running.
        button.trigger();
        QCOMPARE(runs, 1);
        // The action holds `release` and `runs` by reference, so work still under way has to
        // finish before these locals go.
        waitForTask(waitUntilIdle());
    }

    void everySectionThatTakesASecretSaysThatNoKeyringIsThere_data()
    {
        QTest::addColumn<ChannelType>("type");
        for (ChannelType type : { ChannelType::listenbrainz, ChannelType::lbCompatible, ChannelType::maloja,
                 ChannelType::rocksky, ChannelType::customRocksky, ChannelType::lastfm, ChannelType::spotify,
                 ChannelType::activitypub, ChannelType::bluesky })
            QTest::newRow(qPrintable(rawValue(type))) << type;
    }
    void everySectionThatTakesASecretSaysThatNoKeyringIsThere()
    {
        QFETCH(ChannelType, type);
        const auto keychain = std::make_shared<ComingAndGoingKeychainStore>();
        // Set directly and not through `setPresent`: the page does not exist yet, and it must find
        // the keyring missing from the start.
        keychain->present = false;
        DependencyScope scope;
        // Has to come before the page is shown, as the frame looks the store up when it first
        // appears.
        scope.set<ChannelKeychainStore>(keychain);
        const auto settings = Settings::createInMemory();
        // The factory gets a bare pointer, and the hint works on the same settings, so `settings`
        // must outlive the page.
        const ChannelSettingsPageFactory factory = channelSettingsPageFactory({ .settings = settings.get() });
        // The pages that ask for a server show their secret's field once there is one.
        const ChannelInstance instance
            = pageInstance(type, rawValue(type), true, { { u"baseURL"_qs, u"https://scrobbles.example"_qs } });
        PageHost host(factory(instance, [](ChannelsTabFeature::Action) {}), instance);

        // Before anything is typed, beside the fields.
        const QList<KeyringNotice *> notices = shownNotices(host.page);
        // Without this check, a page that shows no notice would pass the loop below without
        // testing anything.
        QVERIFY(!notices.isEmpty());
        for (const KeyringNotice *notice : notices)
            QCOMPARE(notice->text(), keychain->unavailableError()->message());
        host.saveScreenshot(u"keyring-notice-"_qs + rawValue(type));

        // The keyring comes: nothing more to say; it goes again: said again.
        keychain->setPresent(true);
        // The frame awaits the store's next change in a coroutine, so the page may react later
        // than the announcement; hence the polling here and below.
        QTRY_VERIFY(shownNotices(host.page).isEmpty());
        keychain->setPresent(false);
        QTRY_COMPARE(shownNotices(host.page).size(), notices.size());
    }

    void aLockedKeyringIsUnlockedOnlyWhenTheUserAsks_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<bool>("partial");
        for (ChannelType type : { ChannelType::listenbrainz, ChannelType::lbCompatible, ChannelType::maloja,
                 ChannelType::rocksky, ChannelType::customRocksky, ChannelType::lastfm, ChannelType::spotify,
                 ChannelType::activitypub, ChannelType::bluesky }) {
            // Each type runs twice, with the keyring wholly locked and with one locked among
            // several. The page has to offer the unlock in both cases, though the status and the
            // message differ.
            QTest::newRow(qPrintable(rawValue(type))) << type << false;
            // The channel's credentials wait on a locked keyring while the default one serves others.
            QTest::newRow(qPrintable(rawValue(type) + u", one keyring of several"_qs)) << type << true;
        }
    }
    void aLockedKeyringIsUnlockedOnlyWhenTheUserAsks()
    {
        QFETCH(ChannelType, type);
        QFETCH(bool, partial);
        const auto keychain = std::make_shared<ComingAndGoingKeychainStore>();
        keychain->locked = true;
        keychain->partial = partial;
        DependencyScope scope;
        scope.set<ChannelKeychainStore>(keychain);
        const auto settings = Settings::createInMemory();
        const ChannelSettingsPageFactory factory = channelSettingsPageFactory({ .settings = settings.get() });
        const ChannelInstance instance
            = pageInstance(type, rawValue(type), true, { { u"baseURL"_qs, u"https://scrobbles.example"_qs } });
        PageHost host(factory(instance, [](ChannelsTabFeature::Action) {}), instance);

        const QList<KeyringNotice *> notices = shownNotices(host.page);
        QVERIFY(!notices.isEmpty());
        for (const KeyringNotice *notice : notices) {
            QCOMPARE(notice->text(), keychain->unavailableError()->message());
            QVERIFY(notice->unlockButton()->isVisibleTo(host.page));
            QCOMPARE(notice->unlockButton()->text(), u"Unlock the keyring"_qs);
        }
        host.saveScreenshot(u"keyring-notice-locked-"_qs + rawValue(type) + (partial ? u"-partial"_qs : QString()));
        // Nothing asks by itself, also when the keyring is read again.
        keychain->setPresent(true);
        // The test expects nothing to happen, so there is no state to poll for; the pause gives
        // the page time to react to the announcement before the count is read.
        QTest::qWait(20);
        QCOMPARE(keychain->unlocks, 0);

        // Dismissed: still said, and not asked again until the user presses the button again.
        notices.first()->unlockButton()->click();
        QCOMPARE(keychain->unlocks, 1);
        // The dismissed unlock throws inside the button's action. The button must become usable
        // again afterwards, or the user could not try a second time.
        QTRY_VERIFY(notices.first()->unlockButton()->isEnabled());
        QCOMPARE(shownNotices(host.page).size(), notices.size());
        keychain->setPresent(true);
        QTest::qWait(20);
        QCOMPARE(keychain->unlocks, 1);

        keychain->grantsUnlock = true;
        notices.first()->unlockButton()->click();
        QCOMPARE(keychain->unlocks, 2);
        // One press clears the notices of the whole page, not just the one pressed, because the
        // store announces the change and the page looks again.
        QTRY_VERIFY(shownNotices(host.page).isEmpty());
    }

    void aSaveTheKeyringRefusesKeepsWhatWasTyped_data()
    {
        QTest::addColumn<ChannelType>("type");
        // Object names of the fields to fill in and of the button that saves them. The last.fm row
        // has two fields behind one button, so it also covers a save of more than one entry.
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("save");
        QTest::newRow("listenbrainz") << ChannelType::listenbrainz << QStringList { u"tokenField"_qs }
                                      << u"saveButton"_qs;
        QTest::newRow("lbCompatible") << ChannelType::lbCompatible << QStringList { u"tokenField"_qs }
                                      << u"saveButton"_qs;
        QTest::newRow("maloja") << ChannelType::maloja << QStringList { u"apiKeyField"_qs } << u"saveButton"_qs;
        QTest::newRow("lastfm API account")
            << ChannelType::lastfm << QStringList { u"apiKey"_qs, u"sharedSecret"_qs } << u"saveAPIAccount"_qs;
    }
    void aSaveTheKeyringRefusesKeepsWhatWasTyped()
    {
        QFETCH(ChannelType, type);
        QFETCH(QStringList, fields);
        QFETCH(QString, save);
        const auto keychain = std::make_shared<ComingAndGoingKeychainStore>();
        keychain->refusesWrites = true;
        DependencyScope scope;
        scope.set<ChannelKeychainStore>(keychain);
        // Validation is made to pass in both clients, so that the only thing that can fail the
        // save is the keyring.
        ListenBrainzClient listenBrainz = ListenBrainzClient::testValue();
        listenBrainz.validateToken = &acceptedToken;
        scope.set<ListenBrainzClient>(listenBrainz);
        LBCompatible1Client compatible = LBCompatible1Client::testValue();
        // The first argument is ignored; the adapter is needed only because this client's check
        // takes one argument more than `acceptedToken`.
        compatible.validateToken = [](QString, QString token, CancellationToken cancellation) {
            return acceptedToken(std::move(token), std::move(cancellation));
        };
        scope.set<LBCompatible1Client>(compatible);
        const auto settings = Settings::createInMemory();
        const ChannelSettingsPageFactory factory = channelSettingsPageFactory({ .settings = settings.get() });
        const ChannelInstance instance
            = pageInstance(type, rawValue(type), true, { { u"baseURL"_qs, u"https://scrobbles.example"_qs } });
        PageHost host(factory(instance, [](ChannelsTabFeature::Action) {}), instance);

        for (const QString &name : fields) {
            auto *field = host.page->findChild<QLineEdit *>(name);
            QVERIFY2(field, qPrintable(name));
            // The text contains the field's name, for example "typed-apiKey" and
            // "typed-sharedSecret", so fields that swapped their contents would be noticed.
            QTest::keyClicks(field, u"typed-"_qs + name);
        }
        auto *button = host.page->findChild<AsyncButton *>(save);
        QVERIFY(button);
        button->trigger();
        // The fields are read only after the button's run, any other started work and the host
        // have come to rest; a field cleared late would otherwise go unseen.
        QTRY_VERIFY(!button->isRunning());
        waitForTask(waitUntilIdle());
        host.settle();
        // Nothing may be left under the instance's service, not even the first of two entries.
        QVERIFY(keychain->accounts(ChannelKeychain::serviceName(instance.instanceID)).isEmpty());
        for (const QString &name : fields)
            QCOMPARE(host.page->findChild<QLineEdit *>(name)->text(), u"typed-"_qs + name);
    }

    void eachTypeGetsItsPage_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<QString>("className");
        QTest::newRow("listenbrainz") << ChannelType::listenbrainz << u"tunestead::ListenBrainzSettingsPage"_qs;
        QTest::newRow("lbCompatible") << ChannelType::lbCompatible << u"tunestead::LBCompatibleSettingsPage"_qs;
        QTest::newRow("maloja") << ChannelType::maloja << u"tunestead::MalojaSettingsPage"_qs;
        QTest::newRow("shortcuts") << ChannelType::shortcuts << u"tunestead::ShortcutsSettingsPage"_qs;
        QTest::newRow("spotify") << ChannelType::spotify << u"tunestead::SpotifySettingsPage"_qs;
        QTest::newRow("files") << ChannelType::files << u"tunestead::FilesSettingsPage"_qs;
        QTest::newRow("appleMusic") << ChannelType::appleMusic << u"tunestead::AppleMusicSettingsPage"_qs;
        QTest::newRow("deezer") << ChannelType::deezer << u"tunestead::DeezerSettingsPage"_qs;
    }
    // Comparing class names from the meta-object spares this test the pages' headers. It relies on
    // each page class having its own `Q_OBJECT`; without it the name reported would be that of a
    // base class.
    void eachTypeGetsItsPage()
    {
        QFETCH(ChannelType, type);
        QFETCH(QString, className);
        const auto settings = Settings::createInMemory();
        const ChannelSettingsPageFactory factory = channelSettingsPageFactory({ .settings = settings.get() });
        // The page gets neither a parent nor a host, so the test owns it. It is never shown, and
        // what the frame does on first appearance does not run.
        std::unique_ptr<ChannelSettingsPage> page(
            factory(pageInstance(type, rawValue(type)), [](ChannelsTabFeature::Action) {}));
        QCOMPARE(QString::fromLatin1(page->metaObject()->className()), className);
    }
};

// The test class is defined in a source file and not in a header, so its moc output is included
// here, after the class it needs to see.
TUNESTEAD_TEST(ChannelPageFrameTest)
#include "channel_page_frame_test.moc"
