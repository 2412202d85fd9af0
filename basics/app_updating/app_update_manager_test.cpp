/*
 * Drives the manager and its updater together against a scripted feed, a record of what the user
 * would see and a clock that the test moves by hand. The fakes are set in a DependencyScope before
 * the manager is built, because the updater looks up its dependencies when constructed and the
 * first check starts at once. The last test leaves the fakes aside and runs the live fetch against
 * a local HTTP server.
 */
#include "basics/app_updating/app_update_manager.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/http/http_session.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace tunestead;
using namespace std::chrono_literals;

namespace {

const QUrl kFeed(u"https://updates.tunestead.org/feed.json"_qs);
// 99.0 and 0.0.1 are meant to lie far above and far below the running version, so the outcomes do
// not change with each release.
const QByteArray kNewer = R"({"version":"99.0","page":"https://tunestead.org/releases/99.0"})";
const QByteArray kOlder = R"({"version":"0.0.1","page":"https://tunestead.org/releases/0.0.1"})";

/// The outside world of the updater: a scripted feed and a record of what was shown.
struct FakeUpdateWorld
{
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    QByteArray document = kOlder;
    // When set, the fetch throws with this text instead of answering.
    std::optional<QString> failure;
    // At zero the fetch answers without waiting. A longer time puts it to sleep on the test clock,
    // so that a test can act in the middle of a check.
    Duration fetchTime { 0 };
    QList<QUrl> fetched;
    QStringList shown;

    // The lambdas hold `this`, so the world has to outlive the manager and its checks; the tests
    // declare it first, which makes it go last.
    AppUpdateClient client()
    {
        return {
            [this](QUrl url, CancellationToken token) -> QCoro::Task<QByteArray> {
                // Noted before any wait or failure, so the list counts fetches begun, not fetches
                // answered.
                fetched.append(url);
                if (fetchTime > Duration::zero()) {
                    const bool completed = co_await clock->sleep(fetchTime, token);
                    // A sleep cut short means the token was cancelled. CancelledError is what the
                    // updater takes as a quiet end; another exception would be reported as a
                    // failed fetch.
                    if (!completed)
                        throw CancelledError();
                }
                if (failure)
                    throw std::runtime_error(failure->toStdString());
                // A copy: QCoro 0.8 moves from an lvalue given to co_return.
                QByteArray answer = document;
                co_return answer;
            },
            [this](
                AppUpdate update) { shown.append(u"found "_qs + update.version + u" "_qs + update.page.toString()); },
            [this](QString version) { shown.append(u"up to date "_qs + version); },
            [this](QString message) { shown.append(u"error "_qs + message); },
        };
    }
};

} // namespace

class AppUpdateManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        Settings::setStandard(std::shared_ptr<Settings>(Settings::createInMemory()));
        // Has to be there before a manager is built, since the check at start reads it.
        Settings::standard().setValue(appUpdateFeedURLKey(), kFeed.toString());
    }

    void cleanup()
    {
        // Checks read Settings::standard(), so work left over from a test is finished before the
        // settings are taken away.
        TestClock::drainPostedWork();
        testing::waitForTask(waitUntilIdle());
        Settings::setStandard(nullptr);
    }

    void startsTheUpdaterAndChecksEveryDay()
    {
        FakeUpdateWorld world;
        DependencyScope scope;
        scope.set<AppUpdateClient>(world.client()).set<AppUpdateClock>(world.clock);
        AppUpdateManager manager;
        QVERIFY(manager.updaterController().isStarted());
        // Nothing has advanced the clock yet: the first fetch runs while the manager is being
        // constructed.
        QCOMPARE(world.fetched, QList<QUrl> { kFeed });
        world.clock->advance(23h);
        // After 23 hours the updater still sleeps; one more hour completes the day and brings the
        // second fetch.
        QCOMPARE(world.fetched.size(), 1);
        world.clock->advance(1h);
        QCOMPARE(world.fetched.size(), 2);
        QVERIFY(!manager.isAppUpdateAvailable());
        // Automatic checks show nothing on screen, whatever they find.
        QVERIFY(world.shown.isEmpty());
    }

    void aValidUpdateRaisesTheFlagOnce()
    {
        FakeUpdateWorld world;
        world.document = kNewer;
        DependencyScope scope;
        scope.set<AppUpdateClient>(world.client()).set<AppUpdateClock>(world.clock);
        AppUpdateManager manager;
        QSignalSpy changes(&manager, &AppUpdateManager::isAppUpdateAvailableChanged);
        // The check at start already found it.
        QVERIFY(manager.isAppUpdateAvailable());

        world.clock->advance(AppUpdater::checkInterval);
        QCOMPARE(world.fetched.size(), 2);
        // Reports another version directly, as the updater would. The flag is already up, so no
        // signal may follow.
        manager.didFindValidUpdate({ u"99.1"_qs, QUrl(u"https://tunestead.org"_qs) });
        QVERIFY(manager.isAppUpdateAvailable());
        // The spy was attached after construction and so missed the one signal sent there; zero
        // means that none came later.
        QCOMPARE(changes.count(), 0);
    }

    void theFlagChangesAndNotifiesOnlyOnce()
    {
        FakeUpdateWorld world;
        DependencyScope scope;
        scope.set<AppUpdateClient>(world.client()).set<AppUpdateClock>(world.clock);
        AppUpdateManager manager;
        QSignalSpy changes(&manager, &AppUpdateManager::isAppUpdateAvailableChanged);
        // The check at start has already read the older version. Of the three fetches the second
        // is the first to find an update and the third finds it again, yet only one signal is
        // sent.
        world.document = kNewer;
        world.clock->advance(AppUpdater::checkInterval);
        world.clock->advance(AppUpdater::checkInterval);
        QCOMPARE(world.fetched.size(), 3);
        QVERIFY(manager.isAppUpdateAvailable());
        QCOMPARE(changes.count(), 1);
        // Reads the flag through the meta-object, which also covers the Q_PROPERTY declaration.
        QCOMPARE(manager.property("isAppUpdateAvailable").toBool(), true);
    }

    void anEmptyFeedSettingTurnsChecksOff()
    {
        Settings::standard().setValue(appUpdateFeedURLKey(), QString());
        FakeUpdateWorld world;
        DependencyScope scope;
        scope.set<AppUpdateClient>(world.client()).set<AppUpdateClock>(world.clock);
        AppUpdateManager manager;
        // The updater keeps waking at each interval but skips the fetch while the setting is
        // empty.
        world.clock->advance(3 * AppUpdater::checkInterval);
        QVERIFY(world.fetched.isEmpty());

        manager.checkForUpdates();
        TestClock::drainPostedWork();
        QVERIFY(world.fetched.isEmpty());
        // A user who asks gets a reason, where the automatic check stays silent. Neither sends a
        // request.
        QCOMPARE(world.shown, QStringList { u"error Checking for updates is off: no update feed is set."_qs });
    }

    void checkForUpdatesShowsTheOutcome_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("available");
        QTest::newRow("update found") << kNewer << QString() << u"found 99.0 https://tunestead.org/releases/99.0"_qs
                                      << true;
        // The version macro is joined with the literals around it at compile time; the empty
        // literal at the end is there to carry the _qs suffix.
        QTest::newRow("up to date") << kOlder << QString() << u"up to date " TUNESTEAD_VERSION ""_qs << false;
        QTest::newRow("feed not readable")
            << QByteArray("<html>") << QString() << u"error The update feed is not a JSON object."_qs << false;
        QTest::newRow("feed not reachable")
            << QByteArray() << u"The update feed answered with status 503."_qs
            << u"error The update feed could not be fetched: The update feed answered with status 503."_qs << false;
    }

    void checkForUpdatesShowsTheOutcome()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        QFETCH(bool, available);
        // With no address set, the check at start fetches nothing. The address is put back once
        // the manager exists, so the single fetch expected below is the user's.
        Settings::standard().setValue(appUpdateFeedURLKey(), QString());
        FakeUpdateWorld world;
        DependencyScope scope;
        scope.set<AppUpdateClient>(world.client()).set<AppUpdateClock>(world.clock);
        AppUpdateManager manager;
        Settings::standard().setValue(appUpdateFeedURLKey(), kFeed.toString());
        world.document = document;
        if (!failure.isEmpty())
            world.failure = failure;
        // Only a failed check logs this warning. An expected message that does not arrive fails
        // the test, so the logging is covered as well.
        if (shown.startsWith(u"error"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Update check failed: "_qs));
        QTest::ignoreMessage(QtInfoMsg, "Checking Appcast on demand");

        manager.checkForUpdates();
        TestClock::drainPostedWork();
        QCOMPARE(world.fetched, QList<QUrl> { kFeed });
        QCOMPARE(world.shown, QStringList { shown });
        QCOMPARE(manager.isAppUpdateAvailable(), available);
    }

    void aFeedAddressThatIsNotAWebAddressIsRefused()
    {
        // This is a valid URL, so it is the scheme that gets it refused. The automatic check at
        // start meets the same refusal but only logs it, which is why a single message is shown.
        Settings::standard().setValue(appUpdateFeedURLKey(), u"file:///etc/passwd"_qs);
        FakeUpdateWorld world;
        DependencyScope scope;
        scope.set<AppUpdateClient>(world.client()).set<AppUpdateClock>(world.clock);
        AppUpdateManager manager;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Update check failed: "_qs));
        manager.checkForUpdates();
        TestClock::drainPostedWork();
        QVERIFY(world.fetched.isEmpty());
        QCOMPARE(world.shown, QStringList { u"error The update feed address is not a web address."_qs });
    }

    void aNewManagerReplacesShared()
    {
        FakeUpdateWorld world;
        DependencyScope scope;
        scope.set<AppUpdateClient>(world.client()).set<AppUpdateClock>(world.clock);
        auto first = std::make_unique<AppUpdateManager>();
        QCOMPARE(AppUpdateManager::shared(), first.get());
        auto second = std::make_unique<AppUpdateManager>();
        QCOMPARE(AppUpdateManager::shared(), second.get());

        // The menu command now acts on the second one.
        world.document = kNewer;
        QTest::ignoreMessage(QtInfoMsg, "Checking Appcast on demand");
        AppUpdateManager::shared()->checkForUpdates();
        TestClock::drainPostedWork();
        QVERIFY(second->isAppUpdateAvailable());
        // The flag belongs to each manager: the first one's updater is still asleep and has not
        // seen the new document.
        QVERIFY(!first->isAppUpdateAvailable());
        second.reset();
        // The first manager is still alive, but shared() does not fall back to it.
        QCOMPARE(AppUpdateManager::shared(), nullptr);
    }

    void theSystemProfileCarriesOnlyTheSystemVersion()
    {
        FakeUpdateWorld world;
        DependencyScope scope;
        scope.set<AppUpdateClient>(world.client()).set<AppUpdateClock>(world.clock);
        AppUpdateManager manager;
        QCOMPARE(manager.allowedSystemProfileKeys(), QStringList { u"osVersion"_qs });
        QCOMPARE(manager.allowedSystemProfileKeys(), QStringList { u"osVersion"_qs });
    }

    void aManagerGoingAwayDuringACheckEndsIt()
    {
        FakeUpdateWorld world;
        world.document = kNewer;
        // Five seconds keep the first fetch asleep on the clock, so the manager is destroyed in
        // the middle of it.
        world.fetchTime = 5s;
        DependencyScope scope;
        scope.set<AppUpdateClient>(world.client()).set<AppUpdateClock>(world.clock);
        {
            AppUpdateManager manager;
            QCOMPARE(world.fetched.size(), 1);
        }
        world.clock->advance(10s);
        TestClock::drainPostedWork();
        // Neither the fetch nor the wait for the next daily check may be left on the clock once
        // the manager is gone.
        QCOMPARE(world.clock->sleeperCount(), 0);
    }

    void theLiveFetchReadsTheFeedOverHTTP()
    {
        testing::FakeHttpServer server;
        server.route("GET", "/feed.json").answer(testing::FakeAnswer::json(kNewer));
        server.route("GET", "/missing.json").answer(testing::FakeAnswer::withStatus(404));
        LiveClock clock;
        const auto fetch = AppUpdateClient::fetchingWith(makeHTTPSession(5s, clock));
        QCOMPARE(testing::waitForTask(fetch(server.url("/feed.json"), {})), kNewer);
        // The server does answer here, but a 404 has to come out as an exception, not as an empty
        // document.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, testing::waitForTask(fetch(server.url("/missing.json"), {})));
        // Two fetches make two requests: the 404 is not tried again.
        QCOMPARE(server.requestCount(), 2);
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
    }
};

TUNESTEAD_TEST(AppUpdateManagerTest)
#include "app_update_manager_test.moc"
