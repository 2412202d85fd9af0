/*
 * Tests the token model with a Rocksky check, the drafts of the custom server's fields, and both
 * settings pages. `RockskyHarness` puts a keychain store, a clock and scripted clients into a
 * dependency scope, where the code under test finds them. A test starts a task or presses a
 * button, moves the clock by hand, then compares the keychain, the actions sent to the tab and the
 * visible widgets. The harness must therefore exist before a model or page is used. The last test
 * swaps in the live custom client and talks to a local HTTP server.
 */
#include "app/channels/channel_keychain.h"
#include "app/channels/custom_rocksky/custom_rocksky_client.h"
#include "app/channels/rocksky/rocksky_client.h"
#include "app/channels/web_service/protocols/rocksky_error.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_config_header.h"
#include "app/ui/channel_pages/channel_pages_test_support.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/custom_rocksky_settings_page.h"
#include "app/ui/channel_pages/rocksky_settings_page.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "app/ui/hint.h"
#include "kit/deps/dependencies.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

using Kind = ChannelValidationState::Kind;
using Account = TokenCredentialsModel;

const QString kRocksky = QStringLiteral("rocksky");
const QString kCustom = QStringLiteral("customRocksky:1A2B");

/// A Rocksky check scripted by the test: it answers after `delay` on the test clock with the
/// next user, or fails with the next error.
struct FakeRocksky
{
    // Shared with the harness, so moving the harness clock is what lets a pending answer arrive.
    std::shared_ptr<TestClock> clock;
    // Well under the 1500 ms that a passing connection test takes, so the tests can tell a result
    // shown at once (200 ms) from one held back to the minimum.
    Duration delay = 200ms;
    RockskyValidatedUser user { QStringLiteral("rj"), QStringLiteral("did:plc:abc") };
    // Stays in force for later checks until a test resets it.
    std::optional<RockskyError> failure;
    QStringList keys;
    QStringList baseURLs;

    // The key is noted before the wait, so an empty `keys` proves that no check was started.
    // `failure` and `user` are read after the wait, so a test may still change them while the
    // answer is pending. The coroutine uses members throughout, so the object must outlive the
    // task.
    QCoro::Task<RockskyValidatedUser> answer(QString key, CancellationToken token)
    {
        keys << key;
        QCoro::Task<bool> waiting = clock->sleep(delay, token);
        co_await std::move(waiting);
        if (failure)
            throw *failure;
        co_return user;
    }
};

/// The pages' collaborators: an in-memory keychain that refuses chosen entries, the test clock of
/// connection tests, and fake Rocksky clients, in one dependency scope.
struct RockskyHarness
{
    // The client lambdas capture `this`, so the harness must stay where it was built and outlive
    // the tasks it serves. Both clients start from their test value, and just `validateToken` is
    // replaced; the two share one script, so `rocksky.keys` lists the checks of either page.
    RockskyHarness()
    {
        scope.set<ChannelKeychainStore>(store);
        scope.set<ConnectionTestClock>(clock);
        RockskyClient client = RockskyClient::testValue();
        client.validateToken
            = [this](QString key, CancellationToken token) { return rocksky.answer(std::move(key), std::move(token)); };
        scope.set<RockskyClient>(client);
        CustomRockskyClient custom = CustomRockskyClient::testValue();
        custom.validateToken = [this](QString key, QString baseURL, CancellationToken token) {
            rocksky.baseURLs << baseURL;
            return rocksky.answer(std::move(key), std::move(token));
        };
        scope.set<CustomRockskyClient>(custom);
        settings->setValue(Hint::showHintsKey(), true);
    }

    // Reads through a new keychain object on the same store, so the tests compare what was really
    // written and not what the model remembers.
    std::optional<QString> stored(const QString &id, const QString &entry) const
    {
        return ChannelKeychain(ChannelInstanceID(id), store).string(entry);
    }
    void storeEntry(const QString &id, const QString &entry, const QString &value)
    {
        // Uses the same store as the code under test, so entries have to be prepared before a test
        // makes the store refuse writes.
        waitForTask(ChannelKeychain(ChannelInstanceID(id), store).set(value, entry));
    }
    /// Runs the model's task to its end, moving the test clock past every wait.
    void run(QCoro::Task<void> task)
    {
        // The order matters: posted work runs first so that the task can reach its wait, then the
        // clock releases the wait, then the task is awaited. Awaiting first would block on a clock
        // that nobody moves.
        TestClock::drainPostedWork();
        clock->run();
        waitForTask(std::move(task));
    }

    // Members are built in this order, and `rocksky` copies `clock`, so `clock` must stay above
    // it. `scope` is last and so is destroyed first, while the store and the clock it refers to
    // still exist.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<SelectiveKeychainStore> store = std::make_shared<SelectiveKeychainStore>();
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    FakeRocksky rocksky { clock, 200ms, { u"rj"_qs, u"did:plc:abc"_qs }, std::nullopt, {}, {} };
    DependencyScope scope;
};

// The client is looked up when the check runs, not when it is made, so it comes from the harness
// of the running test. The local `client` keeps its function alive in the coroutine frame while
// the answer is awaited.
Account::Validate rockskyCheck()
{
    return RockskyAccountPage::storingDID(
        [](QString key, CancellationToken token) -> QCoro::Task<RockskyValidatedUser> {
            const RockskyClient client = dependency<RockskyClient>();
            QCoro::Task<RockskyValidatedUser> checking = client.validateToken(key, token);
            RockskyValidatedUser user = co_await std::move(checking);
            co_return user;
        });
}

// A null `baseURL` leaves the config key out altogether, which is how tests get a server without
// an address. An empty but non-null string would be inserted as an empty value.
ChannelInstance customInstance(bool enabled = true, const QString &name = QStringLiteral("Home server"),
    const QString &baseURL = QStringLiteral("https://scrobble.example.org"))
{
    TextMap config;
    if (!baseURL.isNull())
        config.insert(QStringLiteral("baseURL"), baseURL);
    return pageInstance(ChannelType::customRocksky, kCustom, enabled, config, name);
}

} // namespace

class RockskyPagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and data row, so work still posted by one test
    // does not run in the middle of the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void savingAKeyStoresItWithTheAccount_data()
    {
        // Optional columns let a row tell a missing entry from an empty one: `std::nullopt` in
        // "storedDID" means that the keychain must hold no "did" at all.
        QTest::addColumn<std::optional<QString>>("did");
        QTest::addColumn<std::optional<QString>>("earlierDID");
        QTest::addColumn<std::optional<QString>>("storedDID");
        QTest::newRow("with a DID") << std::optional<QString>(u"did:plc:abc"_qs) << std::optional<QString>()
                                    << std::optional<QString>(u"did:plc:abc"_qs);
        QTest::newRow("without one") << std::optional<QString>() << std::optional<QString>()
                                     << std::optional<QString>();
        // The DID of an earlier account would point the track look-up at that account.
        QTest::newRow("without one, an earlier DID is removed")
            << std::optional<QString>() << std::optional<QString>(u"did:plc:old"_qs) << std::optional<QString>();
    }
    void savingAKeyStoresItWithTheAccount()
    {
        QFETCH(std::optional<QString>, did);
        QFETCH(std::optional<QString>, earlierDID);
        QFETCH(std::optional<QString>, storedDID);
        RockskyHarness h;
        // Replaces the harness's default user, whose "did" would otherwise be stored in the rows
        // that expect none.
        h.rocksky.user.did = did;
        if (earlierDID)
            h.storeEntry(kRocksky, RockskyAccountPage::didEntry(), *earlierDID);
        SentActions sent;
        Account account(ChannelInstanceID(kRocksky), sent.sender());
        account.setTokenInput(u" \tkey-1\t "_qs);

        // The call runs the task up to its first wait. The validating state is thus visible here,
        // before the clock has moved, and the 200 ms answer comes in `run`.
        auto saving = account.saveToken(rockskyCheck());
        QCOMPARE(account.validationState().kind, Kind::validating);
        h.run(std::move(saving));

        // One check, with the outer spaces and tabs gone: " \tkey-1\t " reaches the server and the
        // keychain as "key-1".
        QCOMPARE(h.rocksky.keys, QStringList { u"key-1"_qs });
        QCOMPARE(h.stored(kRocksky, Account::tokenKey()), std::optional<QString>(u"key-1"_qs));
        QCOMPARE(h.stored(kRocksky, Account::usernameKey()), std::optional<QString>(u"rj"_qs));
        QCOMPARE(h.stored(kRocksky, RockskyAccountPage::didEntry()), storedDID);
        // After success the typed key is cleared, the state is idle and the tab has been told
        // once.
        QCOMPARE(account.tokenInput(), QString());
        QCOMPARE(account.validationState(), ChannelValidationState::idle());
        QCOMPARE(account.storedUsername(), std::optional<QString>(u"rj"_qs));
        QCOMPARE(sent.authCompletedCount(), 1);
    }

    void aFailedSaveKeepsTheKeyAndStoresNothing_data()
    {
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<QString>("refusedEntry");
        QTest::addColumn<QString>("message");
        // The three rows fail at different depths. A rejected key stops before anything is
        // written; refusing "username" stops after the token was written, and refusing "did" after
        // the token and the account name.
        QTest::newRow("rejected key") << true << QString() << u"Rocksky token is invalid"_qs;
        QTest::newRow("second write refused") << false << u"username"_qs << u"Interaction is not allowed"_qs;
        QTest::newRow("third write refused") << false << u"did"_qs << u"Interaction is not allowed"_qs;
    }
    void aFailedSaveKeepsTheKeyAndStoresNothing()
    {
        QFETCH(bool, rejected);
        QFETCH(QString, refusedEntry);
        QFETCH(QString, message);
        RockskyHarness h;
        // An earlier key makes the roll-back visible: it must come back as "old-key", which merely
        // deleting the new one would not achieve. Written before the refusal is set up.
        h.storeEntry(kRocksky, Account::tokenKey(), u"old-key"_qs);
        if (rejected)
            h.rocksky.failure = RockskyError::invalidToken();
        if (!refusedEntry.isEmpty())
            h.store->refusedEntries << refusedEntry;
        SentActions sent;
        Account account(ChannelInstanceID(kRocksky), sent.sender());
        account.setTokenInput(u"key-2"_qs);

        h.run(account.saveToken(rockskyCheck()));

        const QString shown = account.validationState().message;
        QCOMPARE(account.validationState().kind, Kind::failed);
        // A rejected key must show exactly the row's text. For a keychain refusal it is enough
        // that some text is shown.
        if (!rejected)
            QVERIFY2(!shown.isEmpty(), qPrintable(shown));
        else
            QCOMPARE(shown, message);
        // The typed key stays in the field for another try, and no account counts as connected.
        QCOMPARE(account.tokenInput(), u"key-2"_qs);
        QCOMPARE(account.storedUsername(), std::optional<QString>());
        // What the save wrote before the refusal is put back as it was.
        QCOMPARE(h.stored(kRocksky, Account::tokenKey()), std::optional<QString>(u"old-key"_qs));
        // There was no account name before the save, so putting things back means that the entry
        // is absent again, even in the row where it had been written.
        QCOMPARE(h.stored(kRocksky, Account::usernameKey()), std::optional<QString>());
        QCOMPARE(sent.authCompletedCount(), 0);
    }

    void aBlankKeyIsNotSent()
    {
        RockskyHarness h;
        SentActions sent;
        Account account(ChannelInstanceID(kRocksky), sent.sender());
        // Holds a line break besides spaces and a tab, so `canSave` has to treat that as blank
        // too.
        account.setTokenInput(u" \n\t "_qs);
        QVERIFY(!account.canSave());
        h.run(account.saveToken(rockskyCheck()));
        // Calling `saveToken` without asking `canSave` first is harmless as well: no check starts
        // and no message appears.
        QCOMPARE(h.rocksky.keys, QStringList {});
        QCOMPARE(account.validationState(), ChannelValidationState::idle());
    }

    void theTestTakesAtLeastTheMinimum_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("endsAtMs");
        QTest::addColumn<ChannelValidationState>("outcome");
        // The fake answers at 200 ms in both rows. A pass is held until 1500 ms, so that the test
        // does not merely flicker by, while a failure is shown at 200 ms.
        QTest::newRow("passing check") << false << 1500 << ChannelValidationState::testSucceeded();
        QTest::newRow("failing check ends at once")
            << true << 200 << ChannelValidationState::failed(u"Rocksky service is temporarily offline"_qs);
    }
    void theTestTakesAtLeastTheMinimum()
    {
        QFETCH(bool, fails);
        QFETCH(int, endsAtMs);
        QFETCH(ChannelValidationState, outcome);
        RockskyHarness h;
        h.storeEntry(kRocksky, Account::tokenKey(), u"key-1"_qs);
        if (fails)
            h.rocksky.failure = RockskyError::serviceOffline();
        SentActions sent;
        Account account(ChannelInstanceID(kRocksky), sent.sender());
        account.loadStoredUsername();
        std::optional<Duration> endedAt;
        // Notes the clock time of a change to a state other than idle. The reset to idle at the
        // start of a test does not count, so `endedAt` stays empty until there is an outcome.
        QObject::connect(&account, &Account::changed, [&] {
            if (account.validationState() != ChannelValidationState::idle())
                endedAt = h.clock->now();
        });

        auto testing = account.testConnection(rockskyCheck());
        QCOMPARE(account.validationState(), ChannelValidationState::idle());
        // One millisecond short of the fake's 200 ms delay, so neither row may have ended yet.
        h.clock->advance(199ms);
        QVERIFY(!endedAt);
        h.run(std::move(testing));
        QCOMPARE(endedAt, std::optional<Duration>(std::chrono::milliseconds(endsAtMs)));
        QCOMPARE(account.validationState(), outcome);
        // The key sent is the one read from the keychain; nothing was typed in this test.
        QCOMPARE(h.rocksky.keys, QStringList { u"key-1"_qs });
    }

    void aTestWithoutAStoredKeyReturnsToTheEntry()
    {
        RockskyHarness h;
        // Just the account name is stored, without a key. `loadStoredUsername` therefore reports a
        // connected account, and it takes the connection test to find that the key is gone.
        h.storeEntry(kRocksky, Account::usernameKey(), u"rj"_qs);
        SentActions sent;
        Account account(ChannelInstanceID(kRocksky), sent.sender());
        account.loadStoredUsername();
        QCOMPARE(account.storedUsername(), std::optional<QString>(u"rj"_qs));
        h.run(account.testConnection(rockskyCheck()));
        // Falls back to the key entry without an error: the name is dropped, the state is idle and
        // the server was not asked.
        QCOMPARE(account.storedUsername(), std::optional<QString>());
        QCOMPARE(account.validationState(), ChannelValidationState::idle());
        QCOMPARE(h.rocksky.keys, QStringList {});
    }

    void disconnecting_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("removed") << false;
        QTest::newRow("the keychain refuses") << true;
    }
    void disconnecting()
    {
        QFETCH(bool, refused);
        RockskyHarness h;
        // "did" is included because disconnecting has to clear it too, not just the key and the
        // account name.
        for (const QString &entry : { Account::tokenKey(), Account::usernameKey(), RockskyAccountPage::didEntry() })
            h.storeEntry(kRocksky, entry, u"x"_qs);
        // Set after the entries are stored, and before the model is asked to remove them.
        h.store->failsRemovals = refused;
        SentActions sent;
        Account account(ChannelInstanceID(kRocksky), sent.sender());
        account.loadStoredUsername();

        h.run(account.disconnect());

        if (refused) {
            // Still stored, so still connected; the page says why.
            QCOMPARE(account.storedUsername(), std::optional<QString>(u"x"_qs));
            QCOMPARE(account.validationState().kind, Kind::failed);
            QCOMPARE(h.stored(kRocksky, RockskyAccountPage::didEntry()), std::optional<QString>(u"x"_qs));
            // The tab is told about a disconnect only when the entries are really gone: 0 here, 1
            // in the other branch.
            QCOMPARE(sent.authCompletedCount(), 0);
        } else {
            QCOMPARE(account.storedUsername(), std::optional<QString>());
            QCOMPARE(account.validationState(), ChannelValidationState::idle());
            for (const QString &entry : { Account::tokenKey(), Account::usernameKey(), RockskyAccountPage::didEntry() })
                QCOMPARE(h.stored(kRocksky, entry), std::optional<QString>());
            QCOMPARE(sent.authCompletedCount(), 1);
        }
    }

    void rockskyPageShowsItsSectionsByState()
    {
        RockskyHarness h;
        SentActions sent;
        auto *page = new RockskySettingsPage(
            pageInstance(ChannelType::rocksky, kRocksky, false), sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, pageInstance(ChannelType::rocksky, kRocksky, false));
        QCOMPARE(page->header()->title(), u"Rocksky"_qs);
        QCOMPARE(page->enableToggle()->text(), u"Enable Rocksky scrobbling"_qs);
        QVERIFY(page->hint()->mdString().contains(u"\n\nTrack details from Rocksky"_qs));
        QVERIFY(!page->sections()->isVisible());
        host.saveScreenshot(u"rocksky_page_off"_qs);

        // Turning the instance on shows the key entry alone: no account is stored, so neither the
        // connected view nor the "Automatic" section appears.
        page->update(pageInstance(ChannelType::rocksky, kRocksky, true), {});
        QVERIFY(page->authorization()->entry()->isVisible());
        QVERIFY(!page->authorization()->connected()->isVisible());
        QVERIFY(!page->automaticSection()->isVisible());
        QVERIFY(page->authorization()->introduction()->text().contains(
            u"[Rocksky API Applications page](https://rocksky.app/apikeys)"_qs));
        QVERIFY(!page->authorization()->saveButton()->button()->isEnabled());
        QCOMPARE(page->authorization()->tokenField()->placeholderText(), u"API Key"_qs);
        QCOMPARE(page->authorization()->saveButton()->text(), u"Save Key"_qs);

        // The rejection holds until it is reset below, so the first save fails and the second one,
        // with the same key, passes.
        h.rocksky.failure = RockskyError::invalidToken();
        QTest::keyClicks(page->authorization()->tokenField(), u"bad-key"_qs);
        QVERIFY(page->authorization()->saveButton()->button()->isEnabled());
        page->authorization()->saveButton()->trigger();
        // Read right after the click and before the clock moves, so the label must change as soon
        // as the save starts.
        QCOMPARE(page->authorization()->saveButton()->text(), u"Validating\u2026"_qs);
        // Exactly the fake's delay. The wait that follows runs the event loop for up to 5000 ms of
        // real time, so that the button can finish once the answer is there.
        h.clock->advance(200ms);
        QVERIFY(QTest::qWaitFor([&] { return !page->authorization()->saveButton()->isRunning(); }, 5000));
        QCOMPARE(page->authorization()->saveError()->text(), u"Rocksky token is invalid"_qs);
        QVERIFY(page->authorization()->saveError()->isVisible());
        QCOMPARE(page->authorization()->tokenField()->text(), u"bad-key"_qs);
        host.saveScreenshot(u"rocksky_page_rejected_key"_qs);

        h.rocksky.failure.reset();
        // The rejected key was left in the field, so the save can be repeated without typing it
        // again.
        page->authorization()->saveButton()->trigger();
        h.clock->advance(200ms);
        QVERIFY(QTest::qWaitFor([&] { return !page->authorization()->saveButton()->isRunning(); }, 5000));
        // One, although two saves were tried: the rejected save did not tell the tab.
        QCOMPARE(sent.authCompletedCount(), 1);
        QVERIFY(page->authorization()->connected()->isVisible());
        QVERIFY(page->automaticSection()->isVisible());
        QCOMPARE(page->authorization()->account()->text(), u"rj"_qs);
        // The account name comes from the server, so the label must not interpret it as rich text.
        QCOMPARE(page->authorization()->account()->textFormat(), Qt::PlainText);
        QCOMPARE(page->authorization()->tokenField()->text(), QString());

        // A failed test is shown in the connected view too.
        h.rocksky.failure = RockskyError::rateLimitExceeded();
        page->authorization()->testButton()->trigger();
        // 200 ms is enough here because a failed test is not held to the 1500 ms minimum.
        h.clock->advance(200ms);
        QVERIFY(QTest::qWaitFor([&] { return !page->authorization()->testButton()->isRunning(); }, 5000));
        QCOMPARE(page->authorization()->testButton()->text(), u"Test Connection"_qs);
        QVERIFY(page->authorization()->connectedError()->isVisible());
        QCOMPARE(page->authorization()->connectedError()->text(), u"Rocksky rate limit exceeded"_qs);

        h.rocksky.failure.reset();
        page->authorization()->testButton()->trigger();
        // The old message disappears when the new test starts, before any answer has come.
        QVERIFY(!page->authorization()->connectedError()->isVisible());
        // The answer arrives at 200 ms, but a passing test lasts 1500 ms; advancing by 200 ms
        // again would leave the button running.
        h.clock->advance(1500ms);
        QVERIFY(QTest::qWaitFor([&] { return !page->authorization()->testButton()->isRunning(); }, 5000));
        QCOMPARE(page->authorization()->testButton()->text(), TokenAuthorizationView::checkmarked(u"Connection OK"_qs));
        host.saveScreenshot(u"rocksky_page_connected"_qs);

        auto *toggle = page->automaticSection()->findChild<QCheckBox *>(u"autoPublishToggle"_qs);
        // The instance was made without an "autoPublish" value, and the toggle counts that as on:
        // just an explicit "false" turns it off. The click below therefore sends the text "false".
        QVERIFY(toggle && toggle->isChecked());
        toggle->click();
        QVERIFY(sent.actions.last()
            == ChannelsTabFeature::Action(ChannelsTabFeature::UpdateConfig { u"autoPublish"_qs, u"false"_qs }));

        page->authorization()->disconnectButton()->trigger();
        QVERIFY(QTest::qWaitFor([&] { return page->authorization()->entry()->isVisible(); }, 5000));
        // Two in all: one for the successful save and one for the disconnect. The connection tests
        // in between add none.
        QCOMPARE(sent.authCompletedCount(), 2);
        QCOMPARE(h.stored(kRocksky, RockskyAccountPage::didEntry()), std::optional<QString>());
    }

    void displayNameDrafts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("draftAfterCommit");
        // An empty "sentName" means that the commit must return no action.
        QTest::addColumn<std::optional<QString>>("sentName");
        // The draft keeps its spaces and tabs as typed, while the action carries the trimmed
        // "Attic". In the next row "Home server " trims to the stored name, so nothing is sent.
        QTest::newRow("a new name") << u" \tAttic\t "_qs << u" \tAttic\t "_qs << std::optional<QString>(u"Attic"_qs);
        QTest::newRow("the same name") << u"Home server "_qs << u"Home server "_qs << std::optional<QString>();
        // A custom instance keeps its name: a blank draft is replaced by the stored one instead of
        // being sent.
        QTest::newRow("blank goes back to the stored name")
            << u" \t "_qs << u"Home server"_qs << std::optional<QString>();
    }
    void displayNameDrafts()
    {
        QFETCH(QString, typed);
        QFETCH(QString, draftAfterCommit);
        QFETCH(std::optional<QString>, sentName);
        CustomRockskyServerDrafts drafts;
        drafts.load(customInstance());
        drafts.setDisplayNameDraft(typed);
        const std::optional<ChannelsTabFeature::Action> sent = drafts.commitDisplayName(customInstance());
        QVERIFY(sent
            == (sentName
                    ? std::optional<ChannelsTabFeature::Action>(ChannelsTabFeature::UpdateDisplayName { *sentName })
                    : std::nullopt));
        QCOMPARE(drafts.displayNameDraft, draftAfterCommit);
    }

    void aLongNameKeepsItsFirstThirtyCharacters()
    {
        CustomRockskyServerDrafts drafts;
        // Each flag is one character made of two code points.
        const QString flags = u"\U0001F1EB\U0001F1F7"_qs.repeated(31);
        drafts.setDisplayNameDraft(flags);
        QCOMPARE(drafts.displayNameDraft, u"\U0001F1EB\U0001F1F7"_qs.repeated(30));
        drafts.setDisplayNameDraft(u"short"_qs);
        QCOMPARE(drafts.displayNameDraft, u"short"_qs);
    }

    void baseURLCommits()
    {
        CustomRockskyServerDrafts drafts;
        drafts.load(customInstance());
        QCOMPARE(drafts.baseURLDraft, u"https://scrobble.example.org"_qs);
        // Trimmed, this equals the stored address, so there is nothing to send.
        drafts.baseURLDraft = u" https://scrobble.example.org\t"_qs;
        QVERIFY(!drafts.commitBaseURL(customInstance()));
        // Unlike the display name, a blank address is a real change: it is sent as an empty
        // string, which clears the stored one.
        drafts.baseURLDraft = u"  "_qs;
        QVERIFY(drafts.commitBaseURL(customInstance())
            == std::optional<ChannelsTabFeature::Action>(ChannelsTabFeature::UpdateBaseURL { QString() }));
        // The tab checks the address; the page sends it as trimmed.
        drafts.baseURLDraft = u"not a url"_qs;
        QVERIFY(drafts.commitBaseURL(customInstance())
            == std::optional<ChannelsTabFeature::Action>(ChannelsTabFeature::UpdateBaseURL { u"not a url"_qs }));
    }

    void xrpcCommits_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("earlierDraft");
        QTest::addColumn<QString>("typed");
        // `Sent()` means that no action is returned, while `Sent(QString())` means an action that
        // carries an empty value. The "cleared" row depends on that difference.
        QTest::addColumn<std::optional<QString>>("sentValue");
        QTest::addColumn<bool>("error");
        using Sent = std::optional<QString>;
        // The scheme is accepted whatever its case, and the value is sent as typed apart from the
        // outer spaces; it is not turned into lower case.
        QTest::newRow("valid, stored as typed") << QString() << QString() << u" HTTPS://api.example.org "_qs
                                                << Sent(u"HTTPS://api.example.org"_qs) << false;
        QTest::newRow("ftp refused") << QString() << QString() << u"ftp://api.example.org"_qs << Sent() << true;
        QTest::newRow("no host refused") << QString() << QString() << u"https://"_qs << Sent() << true;
        QTest::newRow("cleared") << u"https://api.example.org"_qs << QString() << QString() << Sent(QString()) << false;
        QTest::newRow("unchanged sends nothing")
            << u"https://api.example.org"_qs << QString() << u"https://api.example.org"_qs << Sent() << false;
        // After a refused value, going back to what is stored is a valid commit: the message goes.
        QTest::newRow("back to the stored value clears the message")
            << u"https://api.example.org"_qs << u"ftp://x"_qs << u"https://api.example.org"_qs << Sent() << false;
        QTest::newRow("back to empty clears the message") << QString() << u"ftp://x"_qs << QString() << Sent() << false;
    }
    void xrpcCommits()
    {
        QFETCH(QString, stored);
        QFETCH(QString, earlierDraft);
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, sentValue);
        QFETCH(bool, error);
        ChannelInstance instance = customInstance();
        // An empty column stands for an instance without the key, not for one with an empty value.
        if (!stored.isEmpty())
            instance.config.insert(u"xrpcBaseURL"_qs, stored);
        CustomRockskyServerDrafts drafts;
        drafts.load(instance);
        // First commits a value that must be refused, so that the row starts with the message
        // showing. Without this step the two "clears the message" rows would pass even if the
        // message were never cleared.
        if (!earlierDraft.isEmpty()) {
            drafts.xrpcBaseURLDraft = earlierDraft;
            QVERIFY(!drafts.commitXrpcBaseURL(instance));
            QVERIFY(drafts.xrpcBaseURLError);
        }
        drafts.xrpcBaseURLDraft = typed;
        const std::optional<ChannelsTabFeature::Action> sent = drafts.commitXrpcBaseURL(instance);
        QVERIFY(sent
            == (sentValue ? std::optional<ChannelsTabFeature::Action>(
                    ChannelsTabFeature::UpdateConfig { u"xrpcBaseURL"_qs, *sentValue })
                          : std::nullopt));
        // Checked in each row, because the message must also go when the commit returns no action.
        QCOMPARE(drafts.xrpcBaseURLError,
            error ? std::optional<QString>(u"Enter a valid http:// or https:// URL"_qs) : std::optional<QString>());
    }

    void customServerKeysNeedAnAddress()
    {
        RockskyHarness h;
        SentActions sent;
        // The page asks its instance, as the tab holds it now, whether there is a server to ask.
        const ChannelInstance instance = customInstance(true, u"Home server"_qs, QString());
        auto *page = new CustomRockskySettingsPage(instance, sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, instance);
        Account *account = page->account();
        account->setTokenInput(u"key-1"_qs);
        // The check handed over here would pass, so the failure comes from the missing address,
        // and the empty `keys` below shows that the check was not started.
        h.run(account->saveToken(rockskyCheck()));
        QCOMPARE(account->validationState(), ChannelValidationState::failed(u"Configure the base URL first"_qs));
        QCOMPARE(h.rocksky.keys, QStringList {});

        // A stored key is needed to get as far as the address: without one the connection test
        // goes back to the key entry and shows no message. Saving and testing report the missing
        // address in different words.
        h.storeEntry(kCustom, Account::tokenKey(), u"key-1"_qs);
        h.run(account->testConnection(rockskyCheck()));
        QCOMPARE(account->validationState(), ChannelValidationState::failed(u"Base URL is not configured"_qs));
        QCOMPARE(h.rocksky.keys, QStringList {});
    }

    void customPageTitlesAndSections_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("authorization");
        QTest::newRow("off, named") << false << u"Home server"_qs << u"https://s.example.org"_qs
                                    << u"Custom Rocksky instance"_qs << false;
        QTest::newRow("on, named, with an address")
            << true << u"Home server"_qs << u"https://s.example.org"_qs << u"Home server"_qs << true;
        // A name of blanks counts as no name: the title falls back to the general one, and the key
        // entry stays hidden although there is an address.
        QTest::newRow("on, blank name") << true << u"  "_qs << u"https://s.example.org"_qs
                                        << u"Custom Rocksky instance"_qs << false;
        // Name and address are judged separately: without an address the title is still the
        // instance's own name, but the key entry is hidden.
        QTest::newRow("on, no address") << true << u"Home server"_qs << QString() << u"Home server"_qs << false;
    }
    void customPageTitlesAndSections()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, name);
        QFETCH(QString, baseURL);
        QFETCH(QString, title);
        QFETCH(bool, authorization);
        RockskyHarness h;
        SentActions sent;
        const ChannelInstance instance = customInstance(enabled, name, baseURL);
        auto *page = new CustomRockskySettingsPage(instance, sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, instance);
        QCOMPARE(page->header()->title(), title);
        // The toggle's text follows the title, so it falls back to the general name together with
        // it.
        QCOMPARE(page->enableToggle()->text(), u"Enable "_qs + title + u" scrobbling"_qs);
        // The page's sections depend on the switch alone, so a user can still fill in a missing
        // name or address while the key entry is hidden.
        QCOMPARE(page->sections()->isVisible(), enabled);
        QCOMPARE(page->authorization()->entry()->isVisible(), authorization);
        if (authorization)
            QCOMPARE(
                page->authorization()->introduction()->text(), u"Enter your API key to connect to Home server."_qs);
    }

    // Filled, the three server fields still say which is which: each has its label beside it,
    // and the fields line up behind their labels as on the ListenBrainz-compatible page.
    void eachServerFieldHasItsLabel_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        QTest::newRow("display name") << 0 << u"Display Name"_qs;
        QTest::newRow("scrobbling address") << 1 << u"LB-compatible API URL"_qs;
        QTest::newRow("XRPC address") << 2 << u"XRPC API URL (optional)"_qs;
    }
    void eachServerFieldHasItsLabel()
    {
        QFETCH(int, index);
        QFETCH(QString, label);
        RockskyHarness h;
        SentActions sent;
        ChannelInstance instance = customInstance();
        // Fills the third field as well, so that no placeholder can stand in for a label.
        instance.config.insert(CustomRockskyServerDrafts::xrpcBaseURLKey(), u"https://api.example.org"_qs);
        auto *page = new CustomRockskySettingsPage(instance, sent.sender(), { .settings = h.settings.get() });
        PageHost host(page, instance);
        // The order must match the "index" column: 0 is the display name, 1 the scrobbling address
        // and 2 the XRPC address.
        const QList<QLineEdit *> fields { page->displayNameField(), page->baseURLField(), page->xrpcBaseURLField() };
        QLineEdit *field = fields[index];
        QVERIFY(!field->text().isEmpty());
        const QLabel *caption = labelOf(page, field);
        QVERIFY(caption);
        QCOMPARE(caption->text(), label);
        QVERIFY(caption->isVisible());
        // Narrower than its size hint, the label's text would be cut.
        QVERIFY(caption->width() >= caption->sizeHint().width());
        // The label and the field may have different parents, so both are mapped to the page
        // before their positions are compared.
        const QRect captionRect(caption->mapTo(page, QPoint()), caption->size());
        const QRect fieldRect(field->mapTo(page, QPoint()), field->size());
        // The label ends before the field starts, and the next check wants their vertical ranges
        // to overlap. Together they mean side by side; a label above its field would fail.
        QVERIFY(captionRect.right() < fieldRect.left());
        QVERIFY(captionRect.top() < fieldRect.bottom() && fieldRect.top() < captionRect.bottom());
        // Compared with the first field, so the three left edges have to agree although the labels
        // differ in length.
        QCOMPARE(fieldRect.left(), fields[0]->mapTo(page, QPoint()).x());
        // Screen readers get the same text as the visible label.
        QCOMPARE(field->accessibleName(), label);
    }

    void customPageAgainstARealServer()
    {
        RockskyHarness h;
        FakeHttpServer server;
        server.route("GET", "/1/validate-token")
            .answer(FakeAnswer::json(R"({"valid":true,"user_name":"rj","did":"did:plc:xyz"})"));
        // Replaces the harness's scripted client, so the page's check now sends a real request.
        // This client has a clock of its own, which the test leaves alone; the save ends when the
        // local server answers.
        h.scope.set<CustomRockskyClient>(CustomRockskyClient::live(std::make_shared<TestClock>()));
        SentActions sent;
        TextMap config { { u"baseURL"_qs, server.baseUrl().toString(QUrl::StripTrailingSlash) },
            { u"xrpcBaseURL"_qs, u"https://api.example.org"_qs } };
        const ChannelInstance instance
            = pageInstance(ChannelType::customRocksky, kCustom, true, config, u"Home server"_qs);
        auto *page = new CustomRockskySettingsPage(instance, sent.sender(), { .settings = h.settings.get() });
        // The name error comes in from outside with the page's inputs; the page shows it without
        // having checked the name itself.
        PageHost host(page, instance,
            { .displayNameError = u"Another instance already uses this name"_qs, .baseURLError = {}, .saveError = {} });
        QCOMPARE(page->displayNameField()->text(), u"Home server"_qs);
        QCOMPARE(page->xrpcBaseURLField()->text(), u"https://api.example.org"_qs);
        QVERIFY(page->displayNameError()->isVisible());
        host.saveScreenshot(u"custom_rocksky_page_entry"_qs);

        // Typed with a space on both sides, which must not reach the server: the header below
        // reads "Token key-9".
        QTest::keyClicks(page->authorization()->tokenField(), u" key-9 "_qs);
        page->authorization()->saveButton()->trigger();
        QVERIFY(QTest::qWaitFor([&] { return !page->authorization()->saveButton()->isRunning(); }, 5000));
        // Exactly one request, so the save neither repeats the check nor follows it with a
        // connection test.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().header("Authorization"), QByteArray("Token key-9"));
        // Taken from the server's JSON answer, through the live client and the page's own check,
        // into the keychain of this instance.
        QCOMPARE(h.stored(kCustom, RockskyAccountPage::didEntry()), std::optional<QString>(u"did:plc:xyz"_qs));
        QVERIFY(page->authorization()->connected()->isVisible());
        QCOMPARE(sent.authCompletedCount(), 1);

        page->xrpcBaseURLField()->setFocus();
        page->xrpcBaseURLField()->selectAll();
        QTest::keyClicks(page->xrpcBaseURLField(), u"ftp://api.example.org"_qs);
        // Return commits the draft, and that is when the address is checked and the message
        // appears.
        QTest::keyClick(page->xrpcBaseURLField(), Qt::Key_Return);
        QVERIFY(page->xrpcBaseURLError()->isVisible());
        QCOMPARE(page->xrpcBaseURLError()->text(), u"Enter a valid http:// or https:// URL"_qs);
        host.saveScreenshot(u"custom_rocksky_page_connected"_qs);
    }
};

// The class uses `Q_OBJECT` inside a .cpp file, so its moc code has to be included here, after the
// class is complete.
TUNESTEAD_TEST(RockskyPagesTest)
#include "rocksky_pages_test.moc"
