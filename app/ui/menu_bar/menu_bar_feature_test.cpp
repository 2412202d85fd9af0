/*
 * Drives the menu feature through a `TestStore` with its dependencies replaced by a `Harness`:
 * scripted lists for the loads, recorded calls for the commands, and collected notifications and
 * log lines. A test queues answers, sends an action, then receives the follow-up actions in order,
 * with a lambda spelling out the state change expected of each. Delayed answers sleep on a test
 * clock, so overlapping loads are played out without real waiting. The harness is declared before
 * the store in each test, so the callbacks that point into it stay valid until the store is gone.
 */
#include "app/persistence/services/recognition_persistence.h"
#include "app/services/track_action_client.h"
#include "app/ui/menu_bar/action_failure_client.h"
#include "app/ui/menu_bar/menu_bar_feature.h"
#include "app/ui/menu_bar/menu_bar_test_support.h"
#include "kit/async/clock.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/test_store.h"
#include "testing/test_registry.h"

#include <QTest>

#include <deque>
#include <stdexcept>

using namespace tunestead;
using namespace tunestead::menu_bar_testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using MenuFeature = MenuBarFeature;
using MenuState = MenuFeature::State;
using MenuTestStore = TestStore<MenuFeature>;

// One scripted answer of the store: a list after a delay on the test clock, or a failure.
struct LoadAnswer
{
    QList<TrackWithContext> tracks;
    // Zero answers without touching the clock, so only tests about overlapping loads need to
    // advance it.
    Duration delay = Duration::zero();
    // Wins over `tracks`, which is then ignored.
    bool fails = false;
};

// Takes its arguments by value because a coroutine keeps them in its frame, while the caller's
// local `next` is gone as soon as the call returns. The delay comes before the failure check, so a
// failure can be late too.
QCoro::Task<QList<TrackWithContext>> answer(std::shared_ptr<TestClock> clock, LoadAnswer scripted)
{
    if (scripted.delay > Duration::zero())
        co_await clock->sleep(scripted.delay);
    if (scripted.fails)
        throw std::runtime_error("database is locked");
    co_return scripted.tracks;
}

// Notes the call as "like Teardrop" and hands back the prepared outcome. `calls` points into the
// harness, which has to outlive the coroutine.
QCoro::Task<TrackActionOutcome> recordCommand(
    QStringList *calls, QString name, TrackWithContext track, TrackActionOutcome outcome)
{
    calls->append(name + u' ' + track.track.title);
    co_return outcome;
}

// The store's answers, in order, and the track commands the feature ran.
struct Harness
{
    // Puts the fakes into the scope. The lambdas capture `this`, so a harness has to stay at the
    // address where it was built.
    Harness()
    {
        // Starts from the test value and replaces the one function the feature uses.
        RecognitionPersistence persistence = RecognitionPersistence::testValue();
        persistence.fetchRecentListensWithContext = [this](int limit) {
            limits << limit;
            // Answers are used up in the order the loads start. When none is left, a load gets an
            // empty list at once instead of failing.
            LoadAnswer next = answers.empty() ? LoadAnswer {} : answers.front();
            if (!answers.empty())
                answers.pop_front();
            return answer(clock, next);
        };
        scope.set<RecognitionPersistence>(persistence);
        // Makes a fake command for each name. `outcome` is read when the command runs, not here,
        // so a test can still set it after building the harness.
        const auto command = [this](QString name) {
            return [this, name](TrackWithContext track) { return recordCommand(&calls, name, track, outcome); };
        };
        scope.set<TrackActionClient>({ .likeTrack = command(u"like"_s),
            .unlikeTrack = command(u"unlike"_s),
            .forgetTrack = command(u"forget"_s) });
        scope.set<ActionFailureClient>({
            .postNotification = [this](QString title, QString body) -> QCoro::Task<void> {
                // Title and body are joined with a colon, so expected texts read "Action Failed:
                // ...".
                posted << title + u": " + body;
                // With nothing awaited, this statement is what makes the lambda a coroutine.
                co_return;
            },
            .handleError = [](std::exception_ptr, QVariantMap) {},
        });
        // The logger is not part of the scope, so the earlier one is kept and put back by the
        // destructor; otherwise the lambda would stay installed with a dangling `this`.
        previousLogger = setEffectFailureLogger([this](const EffectFailure &failure) {
            failures << failure.category + u": 🔴 " + failure.message + failure.error;
        });
    }
    ~Harness() { setEffectFailureLogger(previousLogger); }

    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::deque<LoadAnswer> answers;
    QList<int> limits;
    QStringList calls;
    QStringList failures;
    /// The notifications posted, as "title: body".
    QStringList posted;
    // Returned by all three commands. Left as it is, it carries no failure.
    TrackActionOutcome outcome;
    EffectFailureLogger previousLogger;
    // Declared last and therefore destroyed first: the overrides go before the members their
    // lambdas use.
    DependencyScope scope;
};

// In the lists below a higher number stands for a newer listen, so newest first reads third,
// second, first.
const TrackWithContext kFirst = listen(1, u"Windowlicker"_s, u"Aphex Twin"_s);
const TrackWithContext kSecond = listen(2, u"Teardrop"_s, u"Massive Attack"_s);
const TrackWithContext kThird = listen(3, u"Hyperballad"_s, u"Björk"_s);

} // namespace

class MenuBarFeatureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the slot of the same name without `_data` once for each row added here.
    void aLoadShowsTheListensAsTheStoreGaveThem_data()
    {
        QTest::addColumn<QList<TrackWithContext>>("tracks");
        QTest::newRow("no listens") << QList<TrackWithContext> {};
        QTest::newRow("fewer than ten, newest first") << QList<TrackWithContext> { kThird, kSecond, kFirst };
    }

    void aLoadShowsTheListensAsTheStoreGaveThem()
    {
        QFETCH(QList<TrackWithContext>, tracks);
        Harness h;
        h.answers.push_back({ tracks });
        MenuTestStore store(MenuState {});
        // Starting a load changes the counter alone; list and `shownLoad` wait for the result.
        store.send(MenuFeature::LoadRecentTracks {}, [](MenuState &state) { state.loadsStarted = 1; });
        store.receive(MenuFeature::RecentTracksLoaded { tracks, 1 }, [&](MenuState &state) {
            state.recentTracks = tracks;
            state.shownLoad = 1;
        });
        // One call, asking for `recentTrackLimit` listens.
        QCOMPARE(h.limits, QList<int> { 10 });
    }

    void aFailedLoadKeepsTheListAndIsLogged()
    {
        Harness h;
        h.answers.push_back({ .tracks = {}, .delay = Duration::zero(), .fails = true });
        MenuState shown;
        // The state as load 1 would have left it, so the failing load gets number 2.
        shown.recentTracks = { kFirst };
        shown.loadsStarted = 1;
        shown.shownLoad = 1;
        MenuTestStore store(shown);
        store.send(MenuFeature::LoadRecentTracks {}, [](MenuState &state) { state.loadsStarted = 2; });
        // A failed load sends no action, so there is nothing to receive before finishing.
        store.finish();
        QCOMPARE(store.state().recentTracks, QList<TrackWithContext> { kFirst });
        // The line joins the feature's name, the prefix given to `logFailure` and the text of the
        // exception.
        QCOMPARE(h.failures, QStringList { u"MenuBarFeature: 🔴 Failed to load recent tracks: database is locked"_s });
    }

    void anOlderLoadNeverReplacesANewerOne()
    {
        Harness h;
        // The first load is slow; the second, started later, answers first.
        h.answers.push_back({ { kFirst }, 2s });
        // Both delays count from the same moment, as the clock does not move between the two
        // sends: this answer is due at 1s, the first one at 2s.
        h.answers.push_back({ { kSecond, kFirst }, 1s });
        MenuTestStore store(MenuState {});
        store.send(MenuFeature::LoadRecentTracks {}, [](MenuState &state) { state.loadsStarted = 1; });
        store.send(MenuFeature::LoadRecentTracks {}, [](MenuState &state) { state.loadsStarted = 2; });
        // Reaches 1s, when only load 2 is due.
        h.clock->advance(1s);
        store.receive(MenuFeature::RecentTracksLoaded { { kSecond, kFirst }, 2 }, [](MenuState &state) {
            state.recentTracks = { kSecond, kFirst };
            state.shownLoad = 2;
        });
        // Reaches 2s in total and releases load 1.
        h.clock->advance(1s);
        // The action still arrives, but without a lambda no state change is expected: 1 <= 2, so
        // the reducer drops it.
        store.receive(MenuFeature::RecentTracksLoaded { { kFirst }, 1 });

        // Loads that end in the order they started each show their result.
        h.answers.push_back({ { kThird, kSecond, kFirst } });
        // The dropped load did not use up or reset a number; this one gets 3, and 3 > 2 lets it
        // through.
        store.send(MenuFeature::LoadRecentTracks {}, [](MenuState &state) { state.loadsStarted = 3; });
        store.receive(MenuFeature::RecentTracksLoaded { { kThird, kSecond, kFirst }, 3 }, [](MenuState &state) {
            state.recentTracks = { kThird, kSecond, kFirst };
            state.shownLoad = 3;
        });
    }

    void refreshLoadsAgain()
    {
        Harness h;
        h.answers.push_back({ { kFirst } });
        MenuTestStore store(MenuState {});
        // `Refresh` changes no state itself; the counter moves with the `LoadRecentTracks` it
        // sends.
        store.send(MenuFeature::Refresh {});
        store.receive(MenuFeature::LoadRecentTracks {}, [](MenuState &state) { state.loadsStarted = 1; });
        store.receive(MenuFeature::RecentTracksLoaded { { kFirst }, 1 }, [](MenuState &state) {
            state.recentTracks = { kFirst };
            state.shownLoad = 1;
        });
    }

    // Each row gives the command, the one call it should cause and whether storing fails.
    void everyTrackCommandEndsInAReload_data()
    {
        QTest::addColumn<MenuFeature::Action>("command");
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("storeFails");
        QTest::newRow("like") << MenuFeature::Action { MenuFeature::LikeTrack { kSecond } } << u"like Teardrop"_s
                              << false;
        QTest::newRow("unlike") << MenuFeature::Action { MenuFeature::UnlikeTrack { kSecond } } << u"unlike Teardrop"_s
                                << false;
        QTest::newRow("forget") << MenuFeature::Action { MenuFeature::ForgetTrack { kSecond } } << u"forget Teardrop"_s
                                << false;
        // The list is read again and still holds the listen.
        QTest::newRow("forget whose deletion fails")
            << MenuFeature::Action { MenuFeature::ForgetTrack { kSecond } } << u"forget Teardrop"_s << true;
    }

    void everyTrackCommandEndsInAReload()
    {
        QFETCH(MenuFeature::Action, command);
        QFETCH(QString, call);
        QFETCH(bool, storeFails);
        Harness h;
        // A store failure also posts a notification, but this test looks only at the reload.
        if (storeFails)
            h.outcome.storeFailure = u"database is locked"_s;
        // Same list as the one already shown, so receiving it changes nothing but `shownLoad`.
        h.answers.push_back({ { kSecond, kFirst } });
        MenuState shown;
        shown.recentTracks = { kSecond, kFirst };
        MenuTestStore store(shown);
        store.send(command);
        // The chain every command shares: completed, refresh, load, loaded.
        store.receive(MenuFeature::ActionCompleted {});
        store.receive(MenuFeature::Refresh {});
        store.receive(MenuFeature::LoadRecentTracks {}, [](MenuState &state) { state.loadsStarted = 1; });
        store.receive(
            MenuFeature::RecentTracksLoaded { { kSecond, kFirst }, 1 }, [](MenuState &state) { state.shownLoad = 1; });
        // Comparing the whole list also shows that the command ran once and no other ran with it.
        QCOMPARE(h.calls, QStringList { call });
    }

    // Every command that did not happen everywhere says where and why, in a notification: the
    // menu it was chosen from has closed.
    void aCommandThatDidNotHappenEverywhereSaysSo_data()
    {
        using Failure = TrackActionOutcome::ChannelFailure;
        // Neither message ends in a full stop, so the expected texts below show the one that is
        // added.
        const Failure listenBrainz { ChannelType::listenbrainz, u"ListenBrainz"_s, u"The listen was not found"_s };
        const Failure lastfm { ChannelType::lastfm, u"Last.fm"_s, u"The session expired: sign in again"_s };
        QTest::addColumn<MenuFeature::Action>("command");
        QTest::addColumn<TrackActionOutcome>("outcome");
        QTest::addColumn<QStringList>("posted");
        const MenuFeature::Action like = MenuFeature::LikeTrack { kSecond };
        const MenuFeature::Action unlike = MenuFeature::UnlikeTrack { kSecond };
        const MenuFeature::Action forget = MenuFeature::ForgetTrack { kSecond };
        // The empty outcome: nothing failed, so nothing is posted.
        QTest::newRow("forget, done everywhere") << forget << TrackActionOutcome {} << QStringList {};
        QTest::newRow("forget, a channel's delete fails")
            << forget << TrackActionOutcome { std::nullopt, { listenBrainz } }
            << QStringList { u"Action Failed: ListenBrainz refused the Forget: The listen was not found. The listen is "
                             "forgotten here; ListenBrainz still has it."_s };
        // One notification per channel, in the order the failures are listed.
        QTest::newRow("forget, two channels fail")
            << forget << TrackActionOutcome { std::nullopt, { listenBrainz, lastfm } }
            << QStringList { u"Action Failed: ListenBrainz refused the Forget: The listen was not found. The listen is "
                             "forgotten here; ListenBrainz still has it."_s,
                   u"Action Failed: Last.fm refused the Forget: The session expired: sign in again. The listen is "
                   "forgotten here; Last.fm still has it."_s };
        // The text of a store failure is passed on as it is, with no full stop added.
        QTest::newRow("forget, not stored") << forget << TrackActionOutcome { u"database is locked"_s, {} }
                                            << QStringList { u"Action Failed: Couldn't forget the track: database is "
                                                             "locked"_s };
        QTest::newRow("like, a channel fails")
            << like << TrackActionOutcome { std::nullopt, { lastfm } }
            << QStringList { u"Action Failed: Last.fm refused the Like: The session expired: sign in again. The track "
                             "stays liked here."_s };
        // The third value is `putBack`, which turns "stays liked here" into "is not liked".
        QTest::newRow("like, every channel refused it: put back")
            << like << TrackActionOutcome { std::nullopt, { listenBrainz }, true }
            << QStringList { u"Action Failed: ListenBrainz refused the Like: The listen was not found. The track is "
                             "not liked."_s };
        QTest::newRow("like, not stored") << like << TrackActionOutcome { u"disk full"_s, {} }
                                          << QStringList { u"Action Failed: Couldn't like the track: disk full"_s };
        QTest::newRow("unlike, a channel fails")
            << unlike << TrackActionOutcome { std::nullopt, { lastfm } }
            << QStringList { u"Action Failed: Last.fm refused the Unlike: The session expired: sign in again. The "
                             "track stays unliked here."_s };
        QTest::newRow("unlike, not stored") << unlike << TrackActionOutcome { u"disk full"_s, {} }
                                            << QStringList { u"Action Failed: Couldn't unlike the track: disk full"_s };
    }

    // Runs each outcome through the real reducer and effect, so the wording and the posting are
    // checked together.
    void aCommandThatDidNotHappenEverywhereSaysSo()
    {
        QFETCH(MenuFeature::Action, command);
        QFETCH(TrackActionOutcome, outcome);
        QFETCH(QStringList, posted);
        Harness h;
        h.outcome = outcome;
        MenuTestStore store(MenuState {});
        // The reload that follows is covered by `everyTrackCommandEndsInAReload`, so its actions
        // need not be received here.
        store.setExhaustivity(Exhaustivity::off);
        store.send(command);
        // The effect awaits its notifications before sending this, so `h.posted` is complete once
        // it has arrived.
        store.receive(MenuFeature::ActionCompleted {});
        QCOMPARE(h.posted, posted);
    }
};

// The class with `Q_OBJECT` is defined in a source file, so its moc output has to be included
// below.
TUNESTEAD_TEST(MenuBarFeatureTest)
#include "menu_bar_feature_test.moc"
