/*
 * Drives the button's reducer through a TestStore with a scripted channel command in place of a
 * real one. Each test shares one Script between the command's closures, the failure recorder and
 * its own checks, so run counts, label requests and reports can be read after the events. Time
 * passes only when a test advances the script's clock, which lets it hold a run open and press
 * again meanwhile. The recorder is created before the store, since the reducer looks up the
 * failure client when a press starts a run.
 */
#include "app/channels/channel_error.h"
#include "app/ui/menu_bar/action_failure_client.h"
#include "app/ui/menu_bar/menu_bar_test_support.h"
#include "app/ui/menu_bar/track_action_button_feature.h"
#include "kit/async/clock.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/test_store.h"
#include "testing/test_registry.h"

#include <QTest>

#include <memory>
#include <stdexcept>

using namespace tunestead;
using namespace tunestead::menu_bar_testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Button = TrackActionButtonFeature;
using ButtonState = Button::State;
using ButtonTestStore = TestStore<Button>;

// What a scripted channel command did and how it ends: each run takes `runTime` on the clock,
// then fails when `fails` is set.
struct Script
{
    // Runs sleep on this clock, so a run with a runTime above zero stays open until the test
    // advances it.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    Duration runTime = Duration::zero();
    bool fails = false;
    QString label = u"Scrobble"_s;
    // Counts attempts, failed ones included, and is shared by the command and its sub-actions.
    int runs = 0;
    int labelCalls = 0;
    // Notifications and error reports share one list, so a comparison checks their order as well
    // as their text.
    QStringList reports; // "notify: <body>", "report: <what> <metadata>"
};

QCoro::Task<void> perform(std::shared_ptr<Script> script)
{
    ++script->runs;
    // With the default of zero the run never touches the clock, and tests that don't care about
    // overlap need not advance it.
    if (script->runTime > Duration::zero())
        co_await script->clock->sleep(script->runTime);
    // Thrown before the label changes, so a failed run leaves script->label as the test set it.
    if (script->fails)
        throw std::runtime_error("The service answered 503");
    // A scrobble that went through says so in its label.
    script->label = u"Scrobbled"_s;
}

QCoro::Task<QString> labelOf(std::shared_ptr<Script> script)
{
    // Lets tests prove that the label was not asked for, not just that it did not change.
    ++script->labelCalls;
    co_return script->label;
}

QCoro::Task<void> notify(std::shared_ptr<Script> script, QString title, QString body)
{
    // The entry is the title, a colon and the body, for example "Action Failed: Couldn't scrobble
    // again on Last.fm: The service answered 503".
    script->reports << title + u": " + body;
    co_return;
}

// The closures hold the shared pointer, so changes a test makes to the script later are seen by
// the next call. subActions stays empty, which is what lets Pressed run the command.
ChannelTrackAction scriptedAction(const std::shared_ptr<Script> &script)
{
    ChannelTrackAction action;
    action.id = u"scrobble"_s;
    action.label = [script](TrackWithContext) { return labelOf(script); };
    action.perform = [script](TrackWithContext) { return perform(script); };
    action.isAvailable = [](const TrackWithContext &) { return true; };
    action.isEnabled = [](const TrackWithContext &) { return true; };
    return action;
}

// Uses the same perform as the command, so fails and runTime apply here too. The label is a plain
// string and does not come from the script.
ChannelTrackSubAction scriptedSubAction(const std::shared_ptr<Script> &script, const QString &id, const QString &label)
{
    return { id, label, std::nullopt, [script](TrackWithContext) { return perform(script); } };
}

// Puts the failure client in place: it records notifications and reports in order.
struct FailureRecorder
{
    explicit FailureRecorder(std::shared_ptr<Script> s)
        : script(std::move(s))
    {
        // The init captures copy the shared pointer instead of capturing this, so the closures
        // don't depend on the recorder's address.
        scope.set<ActionFailureClient>({
            .postNotification = [script = script](QString title,
                                    QString body) { return notify(script, std::move(title), std::move(body)); },
            .handleError =
                [script = script](std::exception_ptr error, QVariantMap metadata) {
                    QStringList pairs;
                    // QVariantMap iterates in key order, so the pairs come out sorted whatever
                    // order failureMetadata listed them in: action, channel, trackID.
                    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
                        pairs << it.key() + u'=' + it.value().toString();
                    QString what;
                    try {
                        // Rethrowing is the way to read the text behind an exception_ptr. The
                        // scripted failures are runtime_error, which the handler below catches.
                        std::rethrow_exception(error);
                    } catch (const std::exception &failure) {
                        what = QString::fromUtf8(failure.what());
                    }
                    script->reports << u"report: "_s + what + u" {"_s + pairs.join(u", ") + u'}';
                },
        });
    }
    std::shared_ptr<Script> script;
    DependencyScope scope;
};

// The 4 comes back as the last digit of the trackID in the expected reports.
const TrackWithContext kListen = listen(4, u"Archangel"_s, u"Burial"_s, 7);

Button feature(const ChannelTrackAction &action, bool computesLabel = true)
{
    return { action, u"Last.fm"_s, computesLabel };
}

// Starts a test as if the row had been shown and its label computed, so no Appeared or
// LabelComputed has to be played first.
ButtonState shownFor(const TrackWithContext &track, const QString &label)
{
    ButtonState state;
    state.trackWithContext = track;
    state.label = label;
    return state;
}

} // namespace

// Qt Test runs each private slot as a test and feeds a slot from the one named like it with _data.
// Because the Q_OBJECT class is defined in a source file, the generated .moc is included at the
// end.
class TrackActionButtonFeatureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theLabelIsComputedWhenShownAndWhenTheListenChanges()
    {
        auto script = std::make_shared<Script>();
        FailureRecorder recorder(script);
        ButtonTestStore store(ButtonState {}, feature(scriptedAction(script)));
        QCOMPARE(store.state().label, u"…"_s);
        store.send(Button::Appeared { kListen }, [](ButtonState &state) { state.trackWithContext = kListen; });
        store.receive(Button::LabelComputed { u"Scrobble"_s }, [](ButtonState &state) { state.label = u"Scrobble"_s; });

        // Shown again for the same listen: nothing to compute.
        store.send(Button::Appeared { kListen });
        // Still one call: the second Appeared equals the stored track, so reduce returned no
        // effect.
        QCOMPARE(script->labelCalls, 1);

        // A like changes the listen's context: the label is asked for again.
        TrackWithContext liked = kListen;
        // The listen's id stays the same. Setting the sentiment alone makes the two values
        // unequal, which is enough to start a new label request.
        liked.sentiment = TrackSentiment {};
        script->label = u"Scrobble again"_s;
        store.send(Button::Appeared { liked }, [&](ButtonState &state) { state.trackWithContext = liked; });
        store.receive(Button::LabelComputed { u"Scrobble again"_s },
            [](ButtonState &state) { state.label = u"Scrobble again"_s; });
    }

    void aSuccessfulRunReplacesTheLabel()
    {
        auto script = std::make_shared<Script>();
        FailureRecorder recorder(script);
        ButtonTestStore store(shownFor(kListen, u"Scrobble"_s), feature(scriptedAction(script)));
        store.send(Button::Pressed {}, [](ButtonState &state) { state.isRunning = true; });
        // The script changes its label during the run, so "Scrobbled" here shows that the label
        // was requested after perform and not before.
        store.receive(Button::RunEnded { u"Scrobbled"_s }, [](ButtonState &state) {
            state.isRunning = false;
            state.label = u"Scrobbled"_s;
        });
        QCOMPARE(script->runs, 1);
        QVERIFY(script->reports.isEmpty());
    }

    void pressesWhileARunIsUnderWayAreIgnored()
    {
        auto script = std::make_shared<Script>();
        // Keeps the first run asleep on the clock while the next two presses arrive.
        script->runTime = 5s;
        FailureRecorder recorder(script);
        ButtonTestStore store(shownFor(kListen, u"Scrobble"_s), feature(scriptedAction(script)));
        store.send(Button::Pressed {}, [](ButtonState &state) { state.isRunning = true; });
        store.send(Button::Pressed {});
        store.send(Button::Pressed {});
        // Reaches the end of the sleep exactly: 5s of runTime against 5s advanced, so the run
        // finishes and RunEnded follows.
        script->clock->advance(5s);
        store.receive(Button::RunEnded { u"Scrobbled"_s }, [](ButtonState &state) {
            state.isRunning = false;
            state.label = u"Scrobbled"_s;
        });
        QCOMPARE(script->runs, 1);

        // Once it ended, a press runs it again.
        store.send(Button::Pressed {}, [](ButtonState &state) { state.isRunning = true; });
        script->clock->advance(5s);
        // The label already reads "Scrobbled" from the first run, so only isRunning changes this
        // time.
        store.receive(Button::RunEnded { u"Scrobbled"_s }, [](ButtonState &state) { state.isRunning = false; });
        QCOMPARE(script->runs, 2);
    }

    void aFailedRunTellsTheUserAndErrorTracking()
    {
        auto script = std::make_shared<Script>();
        script->fails = true;
        // Differs from the "Scrobble" on the button, so the message shows which of the two labels
        // was used.
        script->label = u"Scrobble Again"_s;
        FailureRecorder recorder(script);
        ButtonTestStore store(shownFor(kListen, u"Scrobble"_s), feature(scriptedAction(script)));
        store.send(Button::Pressed {}, [](ButtonState &state) { state.isRunning = true; });
        store.receive(Button::RunEnded {}, [](ButtonState &state) { state.isRunning = false; });
        // The label stays; the message has the label computed after the attempt, in lower case;
        // the report names the listen, not the track.
        QCOMPARE(store.state().label, u"Scrobble"_s);
        QCOMPARE(script->reports,
            (QStringList { u"Action Failed: Couldn't scrobble again on Last.fm: The service answered 503"_s,
                u"report: The service answered 503 {action=scrobble, channel=Last.fm, "
                "trackID=00000000-0000-0000-0000-000000000004}"_s }));
    }

    // One row per outcome. Success needs no label and no report; failure needs exactly one label
    // request, made for the message.
    void aFixedEntryAsksForTheLabelOnlyToWordAFailure_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("labelCalls");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("opened") << false << 0 << QStringList {};
        QTest::newRow("failed to open")
            << true << 1
            << QStringList { u"Action Failed: Couldn't open in last.fm on Last.fm: The service answered 503"_s,
                   u"report: The service answered 503 {action=open, channel=Last.fm, "
                   "trackID=00000000-0000-0000-0000-000000000004}"_s };
    }

    void aFixedEntryAsksForTheLabelOnlyToWordAFailure()
    {
        QFETCH(bool, fails);
        QFETCH(int, labelCalls);
        QFETCH(QStringList, reports);
        auto script = std::make_shared<Script>();
        script->fails = fails;
        script->label = u"Open in Last.fm"_s;
        FailureRecorder recorder(script);
        ChannelTrackAction open = scriptedAction(script);
        open.id = u"open"_s;
        ButtonTestStore store(ButtonState {}, feature(open, false));
        // Even with computesLabel off the track must be stored, or the press below would be
        // ignored. No LabelComputed follows.
        store.send(Button::Appeared { kListen }, [](ButtonState &state) { state.trackWithContext = kListen; });
        store.send(Button::Pressed {}, [](ButtonState &state) { state.isRunning = true; });
        // Holds for both rows: neither a success nor a failure of such an entry carries a label,
        // so the button text is untouched.
        store.receive(Button::RunEnded {}, [](ButtonState &state) { state.isRunning = false; });
        QCOMPARE(script->labelCalls, labelCalls);
        QCOMPARE(script->reports, reports);
    }

    void subActionsRunOneAtATimeEachAndReportTheirOwnLabel()
    {
        auto script = std::make_shared<Script>();
        // Long enough for both sub-actions to be under way together before the clock moves.
        script->runTime = 1s;
        script->fails = true;
        FailureRecorder recorder(script);
        ChannelTrackAction copy = scriptedAction(script);
        copy.id = u"copyLink"_s;
        copy.subActions = { scriptedSubAction(script, u"copyPlainURL"_s, u"Plain URL"_s),
            scriptedSubAction(script, u"copyMarkdown"_s, u"Markdown"_s) };
        ButtonTestStore store(shownFor(kListen, u"…"_s), Button { copy, u"Apple Music"_s, false });

        store.send(Button::SubActionPressed { u"copyMarkdown"_s },
            [](ButtonState &state) { state.runningSubActions = { u"copyMarkdown"_s }; });
        // The same id is already running, so nothing changes; the other id on the next line is
        // accepted alongside it.
        store.send(Button::SubActionPressed { u"copyMarkdown"_s });
        store.send(Button::SubActionPressed { u"copyPlainURL"_s },
            [](ButtonState &state) { state.runningSubActions.append(u"copyPlainURL"_s); });
        // A sub-action the command does not have runs nothing; the command itself never runs.
        store.send(Button::SubActionPressed { u"scrobble"_s });
        // Ignored because the command has sub-actions, although a track is set and isRunning is
        // false.
        store.send(Button::Pressed {});
        // Both runs sleep for the same second, so one advance ends both, and their closing actions
        // arrive in the order they were started.
        script->clock->advance(1s);
        store.receive(Button::SubActionRunEnded { u"copyMarkdown"_s },
            [](ButtonState &state) { state.runningSubActions = { u"copyPlainURL"_s }; });
        store.receive(Button::SubActionRunEnded { u"copyPlainURL"_s },
            [](ButtonState &state) { state.runningSubActions.clear(); });
        // Five presses were sent, but only the first copyMarkdown and the copyPlainURL started a
        // run.
        QCOMPARE(script->runs, 2);
        QCOMPARE(script->labelCalls, 0);
        // Here the id is stored under subAction, which sorts between channel and trackID. Each
        // notification is followed directly by its own report.
        QCOMPARE(script->reports,
            (QStringList { u"Action Failed: Couldn't markdown on Apple Music: The service answered 503"_s,
                u"report: The service answered 503 {channel=Apple Music, subAction=copyMarkdown, "
                "trackID=00000000-0000-0000-0000-000000000004}"_s,
                u"Action Failed: Couldn't plain url on Apple Music: The service answered 503"_s,
                u"report: The service answered 503 {channel=Apple Music, subAction=copyPlainURL, "
                "trackID=00000000-0000-0000-0000-000000000004}"_s }));
    }

    void theMessageUsesTheErrorsUserFacingText()
    {
        // The error carries two texts; the expected message contains the first and nothing of the
        // second.
        const auto error
            = std::make_exception_ptr(ChannelError(u"Not signed in to Last.fm"_s, u"lastfm: no session key"_s));
        QCOMPARE(Button::failureMessage(u"Love On Last.fm"_s, u"Last.fm"_s, error),
            u"Couldn't love on last.fm on Last.fm: Not signed in to Last.fm"_s);
    }
};

TUNESTEAD_TEST(TrackActionButtonFeatureTest)
#include "track_action_button_feature_test.moc"
