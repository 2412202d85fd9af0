/*
 * Drives `MainDelegate` through launch, start-up, tray changes, reopening, URLs and termination,
 * and checks what it asks of its collaborators and when. Most tests fill in a `Harness`, call
 * `make()`, then move a test clock by hand and compare the journal of time-stamped calls with the
 * expected one. The fakes share the harness's fields, so a test can change what the delegate sees
 * in the middle of a wait. Work the delegate spawns holds pointers into the harness, which is why
 * tests that launch wait until idle before the harness goes out of scope.
 */
#include "app/services/app_settings.h"
#include "app/lifecycle/changelog_presentation.h"
#include "app/lifecycle/lifecycle_test_support.h"
#include "app/lifecycle/main_delegate.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/url_scheme_handling/oauth_router.h"
#include "app/url_scheme_handling/widget_open_router.h"
#include "basics/app_details/app_details.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/diagnosing/diagnostics_test_support.h"
#include "basics/error_tracking/error_handler.h"
#include "basics/error_tracking/error_tracking_dependencies.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QWidget>

#include "basics/desktop_ui/changelog_window.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace tunestead::lifecycle_testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Swallows the failure to read the changelog. The launch dereferences the environment's handler
// without a null check, so the harness has to supply one.
class NullErrorHandler : public ErrorHandler
{
public:
    void handle(const std::exception &, const QVariantMap &) const override { }
};

// Captures what the delegate logs. The category must equal the one `main_delegate.cpp` declares,
// and the file name must be that source's, because its `logLine` passes its own `__FILE__` along.
LogCapture delegateLog()
{
    return LogCapture(QByteArrayLiteral(TUNESTEAD_BUNDLE_ID ".MainDelegate"), u"main_delegate.cpp"_s);
}

/// The delegate with every collaborator faked; what they are asked to do lands in `events`,
/// each as "<operation>@<ms on the test clock>".
struct Harness
{
    // Shared with the delegate through its environment. The expected stamps count from 0, so a
    // window delayed by half a second is journalled with "@500".
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // The environment takes this and `sharedKeys` as plain pointers that must outlive the
    // delegate. `delegate` is the last member, so it is destroyed before them.
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    QStringList events;
    /// Steps that throw std::runtime_error("<step> broke").
    QStringList failing;
    /// How many loads of the channel instances fail before one succeeds.
    int loadFailures = 0;
    // Read anew at each question, so a test may change it after `make()`, even during a wait.
    bool anyWindowVisible = false;
    /// A window asked for is visible from then on (anyWindowVisible becomes true), and the
    /// delegate's word that the launch brings up no window is heard.
    bool windowsShowWhenAsked = false;
    /// When the delegate said the launch brings up no window.
    QStringList noWindowSaid;
    // Copied into the environment by `make()`; changing it afterwards has no effect on the
    // delegate. The same holds for `windowsShowWhenAsked` as far as the choice of the no-window
    // callback goes.
    bool isHidden = false;
    // Asked through a callback, unlike `isHidden`, so a tray can come and go while the delegate
    // waits.
    bool hasSystemTray = true;
    // False by default although this is a test run: the live environment's check answers true in
    // the test context, and the launch would then end at its first line.
    bool isPreviewOrTestRun = false;
    MicrophoneAuthorizationStatus microphone = MicrophoneAuthorizationStatus::authorized;
    MusicKitAuthorizationStatus catalog = MusicKitAuthorizationStatus::authorized;
    // Counts questions to both permission fakes together. A launch that returns before the
    // permission step leaves it at 0.
    int permissionChecks = 0;
    /// Whether the launch's start of recognition is awaited, as the service keeps it.
    bool startExpected = false;
    /// What the user does while the keyring is read.
    std::function<void()> whileTheKeyringIsRead;
    // Copied into the dependency scope by `make()`, so a test that needs its own front assigns it
    // first.
    AppUpdateFront updateFront = AppUpdateFront::testValue();
    std::shared_ptr<OAuthRouter> oauthRouter = OAuthRouter::create();
    std::shared_ptr<WidgetOpenRouter> widgetRouter = WidgetOpenRouter::create();
    // Empty until `make()`; the other methods that use it need that call first.
    std::unique_ptr<MainDelegate> delegate;

    void record(const QString &name) { events << u"%1@%2"_s.arg(name).arg(clock->now().count()); }

    // A fake for an awaited operation. It journals its name before it can fail, so a broken step
    // still shows up in `events`, while the steps skipped after it do not. `failing` is consulted
    // when the step runs, not when it is built.
    std::function<QCoro::Task<void>()> step(const QString &name)
    {
        return [this, name]() -> QCoro::Task<void> {
            record(name);
            if (failing.contains(name))
                throw std::runtime_error(qPrintable(name + u" broke"));
            // Makes the lambda a coroutine, so the exception above is stored in the task and comes
            // out at the delegate's `co_await`, not from the call itself.
            co_return;
        };
    }
    // A fake for an operation that is not awaited. It does not look at `failing`, so naming such
    // an operation there changes nothing.
    std::function<void()> call(const QString &name)
    {
        return [this, name] { record(name); };
    }

    // Builds the delegate from the fields as they stand. The dependency scope may end with this
    // method because the delegate resolves its clients in its constructor and keeps them as
    // members.
    MainDelegate &make()
    {
        DependencyScope scope;
        scope.set<LaunchMigrations>({
            .migrateActivityPubVisibility = call(u"migrateActivityPubVisibility"_s),
            .renameLegacyChannelIDs = step(u"renameLegacyChannelIDs"_s),
            .migrateIfNeeded = step(u"migrateIfNeeded"_s),
            .backfillMissingConfigKeys = step(u"backfillMissingConfigKeys"_s),
            .backfillKeychainCredentialsIfNeeded = step(u"backfillKeychainCredentialsIfNeeded"_s),
        });
        scope.set<LaunchServices>({
            .requestNotificationAuthorization = step(u"requestNotificationAuthorization"_s),
            .startPublishing = call(u"startPublishing"_s),
            .stopPublishing = call(u"stopPublishing"_s),
            .startBaselineEnrichment = step(u"startBaselineEnrichment"_s),
            .stopBaselineEnrichment = call(u"stopBaselineEnrichment"_s),
            .startEnrichment = step(u"startEnrichment"_s),
            .stopEnrichment = call(u"stopEnrichment"_s),
            .startRecognition =
                [this] {
                    record(u"startRecognition"_s);
                    // Starting ends the wait for the start, so after a listening launch the flag
                    // must be false again.
                    startExpected = false;
                },
            .expectRecognitionStart =
                [this](bool expected) {
                    record(expected ? u"expectRecognitionStart"_s : u"expectRecognitionStart(false)"_s);
                    startExpected = expected;
                },
            .isRecognitionStartExpected = [this] { return startExpected; },
            .createWidgetUpdateService = call(u"createWidgetUpdateService"_s),
        });
        // Without `windowsShowWhenAsked` a shown window leaves `anyWindowVisible` as the test set
        // it, so the journal then depends on the row's value alone.
        const auto shown = [this] {
            if (windowsShowWhenAsked)
                anyWindowVisible = true;
        };
        scope.set<AppWindows>({
            .showMainWindow =
                [this, shown] {
                    record(u"showMainWindow"_s);
                    shown();
                },
            .openWelcomeWindow =
                [this, shown] {
                    record(u"openWelcomeWindow"_s);
                    shown();
                },
            .showSettings =
                [this, shown] {
                    // Journals the tab selected at the moment of the call. An entry "showSettings
                    // on permissions@700" thus shows that the tab was set before the window was
                    // asked for.
                    record(u"showSettings on "_s + sharedKeys->value(RecognitionSettings::selectedSettingsTab()));
                    shown();
                },
            .isAnyAppWindowVisible = [this] { return anyWindowVisible; },
        });
        scope.set<AppUpdateFront>(updateFront);
        // Starts from the registry's test value and replaces the one operation whose failures and
        // times are checked here.
        auto registry = ChannelRegistry::testValue();
        registry.loadInstances = [this]() -> QCoro::Task<void> {
            record(u"loadInstances"_s);
            // Counts down per attempt: with 2, the first and second load throw and the third
            // succeeds. The delegate makes at most four attempts, so 10 outlasts them all.
            if (loadFailures > 0) {
                --loadFailures;
                throw std::runtime_error("database is locked");
            }
            co_return;
        };
        scope.set<ChannelRegistry>(registry);
        // The counters sit in the fakes, so a test can tell a permission that was granted from one
        // that was never asked about.
        scope.set<MicrophonePermissionCheckerKey>({ .authorizationStatus = [this] {
            ++permissionChecks;
            return microphone;
        } });
        scope.set<MusicKitAuthorizationCheckerKey>({ .currentStatus = [this] {
            ++permissionChecks;
            return catalog;
        } });
        // The no-window callback is left null unless `windowsShowWhenAsked` is set. With a null
        // callback the delegate does not start the 1000 ms wait that would end the launch
        // sequence.
        delegate = std::make_unique<MainDelegate>(MainDelegate::Environment {
            .clock = clock,
            .settings = settings.get(),
            .sharedKeys = sharedKeys.get(),
            .isHidden = isHidden,
            .hasSystemTray = [this] { return hasSystemTray; },
            .isPreviewOrTestRun = [this] { return isPreviewOrTestRun; },
            .errorTrackingDSN = QString(),
            .keychainReady = [this]() -> QCoro::Task<void> {
                record(u"keychainReady"_s);
                // Runs inside the wait for the keyring, after the delegate has announced the
                // expected start and before it decides whether to start listening.
                if (whileTheKeyringIsRead)
                    whileTheKeyringIsRead();
                co_return;
            },
            .oauthRouter = [this] { return oauthRouter; },
            .widgetRouter = [this] { return widgetRouter; },
            .launchShowsNoWindow = windowsShowWhenAsked
                ? std::function<void()>([this] { noWindowSaid << u"@%1"_s.arg(clock->now().count()); })
                : std::function<void()>(),
            .errorHandler = std::make_shared<NullErrorHandler>(),
        });
        return *delegate;
    }

    /// The launch, and everything it starts, until nothing waits on the clock any more.
    void launch()
    {
        delegate->applicationDidFinishLaunching();
        // The notification request and the start-up task are queued calls. They must be delivered
        // before the clock runs, or the waits they begin would not be there for it to pass.
        TestClock::drainPostedWork();
        clock->run();
    }

    /// Runs the start-up task to its end, moving the clock through its waits.
    void runStartup()
    {
        // Calls the task directly, so the journal holds none of the launch's own calls. The task
        // runs up to its first wait; the clock has to be moved before it is waited for, since a
        // retry's sleep ends only when the clock moves.
        auto task = delegate->startupTask();
        clock->run();
        waitForTask(std::move(task));
    }
};

// The order in which the delegate awaits them. Nothing before them sleeps, hence "@0". A row with
// a failing step takes a prefix that ends with that step.
const QStringList kMigrations { u"renameLegacyChannelIDs@0"_s, u"migrateIfNeeded@0"_s, u"backfillMissingConfigKeys@0"_s,
    u"backfillKeychainCredentialsIfNeeded@0"_s };
// What follows a load that succeeds at the first attempt; rows with retries spell these out with
// later stamps.
const QStringList kServices { u"startPublishing@0"_s, u"startBaselineEnrichment@0"_s, u"startEnrichment@0"_s };

} // namespace

// The Dock icon, the spawned tasks, the standard settings and the shared changelog window belong
// to the process, not to a harness. A test that changes one of them can affect the next, so such
// state is put in order at the start or the end of a test.
class MainDelegateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. A launch without a window
    // hides the icon, and the next row must not begin with it hidden.
    void init() { DockIcon::show(); }

    // `logs` holds one entry per message as "<level>: <text>"; the test turns it into the form
    // each of the two logs gives it.
    void startupTask_data()
    {
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<int>("loadFailures");
        QTest::addColumn<bool>("startListening");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<bool>("loaded");

        const QStringList ready { u"keychainReady@0"_s };
        const QStringList expected { u"expectRecognitionStart@0"_s };
        // The expected start is announced before the keyring wait, so the switches can show it
        // while the keyring is being read.
        QTest::newRow("everything in order, listening on launch") << QStringList {} << 0 << true
                                                                  << expected + ready + kMigrations
                + QStringList { u"loadInstances@0"_s } + kServices + QStringList { u"startRecognition@0"_s }
                                                                  << QStringList {} << true;
        QTest::newRow("listening not asked for")
            << QStringList {} << 0 << false << ready + kMigrations + QStringList { u"loadInstances@0"_s } + kServices
            << QStringList {} << true;
        QTest::newRow("the first migration fails: the rest is skipped, the instances still load")
            << QStringList { u"renameLegacyChannelIDs"_s } << 0 << false
            << ready + QStringList { u"renameLegacyChannelIDs@0"_s, u"loadInstances@0"_s } + kServices
            << QStringList { u"error: Channel migration/backfill failed: renameLegacyChannelIDs broke"_s } << true;
        // The third step fails, so the first three names are journalled and the keychain backfill
        // is not. Loading goes on regardless, and the outcome still counts as loaded.
        QTest::newRow("the config backfill fails")
            << QStringList { u"backfillMissingConfigKeys"_s } << 0 << false
            << ready + kMigrations.mid(0, 3) + QStringList { u"loadInstances@0"_s } + kServices
            << QStringList { u"error: Channel migration/backfill failed: backfillMissingConfigKeys broke"_s } << true;
        // Loads at 0, then after 2 s at 2000, then after 4 s more at 6000, where the third
        // succeeds. The services and recognition therefore carry the stamp 6000.
        QTest::newRow("a failed load is retried")
            << QStringList {} << 2 << true
            << expected + ready + kMigrations
                + QStringList { u"loadInstances@0"_s, u"loadInstances@2000"_s, u"loadInstances@6000"_s,
                      u"startPublishing@6000"_s, u"startBaselineEnrichment@6000"_s, u"startEnrichment@6000"_s,
                      u"startRecognition@6000"_s }
            << QStringList { u"warning: Loading channel instances failed, retrying in 2 s: database is locked"_s,
                   u"warning: Loading channel instances failed, retrying in 4 s: database is locked"_s }
            << true;
        // The waits add up to 2 + 4 + 8 = 14 s, so the fourth and last attempt comes at 14000. The
        // announced start is then withdrawn, or the switches would go on showing a start that will
        // not come.
        QTest::newRow("the load keeps failing: nothing starts, recognition neither")
            << QStringList {} << 10 << true
            << expected + ready + kMigrations
                + QStringList { u"loadInstances@0"_s, u"loadInstances@2000"_s, u"loadInstances@6000"_s,
                      u"loadInstances@14000"_s, u"expectRecognitionStart(false)@14000"_s }
            << QStringList { u"warning: Loading channel instances failed, retrying in 2 s: database is locked"_s,
                   u"warning: Loading channel instances failed, retrying in 4 s: database is locked"_s,
                   u"warning: Loading channel instances failed, retrying in 8 s: database is locked"_s,
                   u"error: Failed to load channel instances: database is locked"_s }
            << false;
    }

    void startupTask()
    {
        QFETCH(QStringList, failing);
        QFETCH(int, loadFailures);
        QFETCH(bool, startListening);
        QFETCH(QStringList, events);
        QFETCH(QStringList, logs);
        QFETCH(bool, loaded);

        Harness h;
        h.failing = failing;
        h.loadFailures = loadFailures;
        h.settings->setValue(RecognitionSettings::startListeningOnLaunch(), startListening);
        auto &delegate = h.make();
        // Attached before the task runs, because the signal is emitted from within it.
        QSignalSpy ended(&delegate, &MainDelegate::startupTaskEnded);
        auto log = delegateLog();
        h.runStartup();

        QCOMPARE(h.events, events);
        QCOMPARE(delegate.areChannelInstancesLoaded(), loaded);
        // The end is signalled once whether the load succeeded or was given up.
        QCOMPARE(ended.count(), 1);
        QStringList diagnostics;
        QStringList system;
        for (const QString &line : logs) {
            const bool warning = line.startsWith(u"warning: ");
            // Takes everything after the first ": ", so later colons stay: "warning: … retrying in
            // 2 s: database is locked" keeps its cause.
            const QString text = line.section(u": "_s, 1);
            diagnostics << (warning ? u"🟡 "_s + text : text);
            // Warnings too are expected at error level in the system log; only the diagnostics log
            // tells them apart, by the mark in front.
            system << u"error: "_s + text;
        }
        QCOMPARE(log.diagnostics(), diagnostics);
        QCOMPARE(log.system(), system);
    }

    // For "on", `started` is false because the journal shows only what the delegate starts; the
    // user's own start is not journalled by the hook.
    void theListeningSwitchShowsTheStartWhileTheKeyringIsRead_data()
    {
        QTest::addColumn<QString>("userSwitches");
        QTest::addColumn<bool>("started");
        QTest::newRow("left alone: listening starts") << u"nothing"_s << true;
        QTest::newRow("switched off meanwhile: it stays off") << u"off"_s << false;
        QTest::newRow("switched on meanwhile: not started twice") << u"on"_s << false;
    }

    void theListeningSwitchShowsTheStartWhileTheKeyringIsRead()
    {
        QFETCH(QString, userSwitches);
        QFETCH(bool, started);
        Harness h;
        h.settings->setValue(RecognitionSettings::startListeningOnLaunch(), true);
        // Empty until the hook runs, so the comparison below fails both when the keyring wait
        // never came and when the start was not announced by then.
        std::optional<bool> shownWhileReading;
        h.whileTheKeyringIsRead = [&h, &shownWhileReading, userSwitches] {
            shownWhileReading = h.startExpected;
            // Either switch ends the wait, as the service's start() and stop() do.
            if (userSwitches != u"nothing")
                h.startExpected = false;
        };
        h.make();
        h.runStartup();
        QCOMPARE(shownWhileReading, std::optional<bool>(true));
        QCOMPARE(h.events.contains(u"startRecognition@0"_s), started);
        // Holds in each row: the fake start clears the flag when listening was left alone, and the
        // hook clears it otherwise.
        QVERIFY(!h.startExpected);
    }

    void recognitionWaitsForTheChannelInstances()
    {
        Harness h;
        h.loadFailures = 10;
        auto &delegate = h.make();
        auto log = delegateLog();
        // Before the start-up task the instances are not loaded, so this is refused and logged.
        // The call after the failed load is refused the same way, which makes the two warnings
        // counted below.
        delegate.startListening();
        h.runStartup();
        // Drops the migrations and load attempts, so that anything left in the journal comes from
        // `startListening()` alone.
        h.events.clear();
        delegate.startListening();
        QCOMPARE(h.events, QStringList {});
        QCOMPARE(log.diagnostics().count(u"🟡 Channel instances are not loaded — recognition not started"_s), 2);

        // The counterpart with a load that succeeds: the same call now reaches the service at
        // once, without any wait.
        Harness loadedHarness;
        auto &loadedDelegate = loadedHarness.make();
        loadedHarness.runStartup();
        loadedHarness.events.clear();
        loadedDelegate.startListening();
        QCOMPARE(loadedHarness.events, QStringList { u"startRecognition@0"_s });
    }

    // `windows` lists what is asked for after the queued tasks have run, in the order of the
    // delays: main window 500 ms, welcome 600 ms, settings 700 ms.
    void launchSequence_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("hasTray");
        QTest::addColumn<bool>("showWindowOnAppLaunch");
        QTest::addColumn<bool>("hasSeenWelcome");
        QTest::addColumn<MicrophoneAuthorizationStatus>("microphone");
        QTest::addColumn<MusicKitAuthorizationStatus>("catalog");
        QTest::addColumn<bool>("anyWindowVisible");
        QTest::addColumn<QStringList>("windows");
        QTest::addColumn<bool>("permissionsChecked");
        QTest::addColumn<bool>("dockIconVisible");
        using M = MicrophoneAuthorizationStatus;
        using C = MusicKitAuthorizationStatus;

        // The welcome window ends the launch's choice of windows, so the permissions are not asked
        // about on a first launch.
        QTest::newRow("first launch with defaults")
            << false << true << true << false << M::authorized << C::authorized << false
            << QStringList { u"showMainWindow@500"_s, u"openWelcomeWindow@600"_s } << false << true;
        QTest::newRow("later launch, microphone not determined")
            << false << true << true << true << M::notDetermined << C::authorized << false
            << QStringList { u"showMainWindow@500"_s, u"showSettings on permissions@700"_s } << true << true;
        QTest::newRow("later launch, catalog denied")
            << false << true << true << true << M::authorized << C::denied << false
            << QStringList { u"showMainWindow@500"_s, u"showSettings on permissions@700"_s } << true << true;
        QTest::newRow("later launch, both permitted")
            << false << true << true << true << M::authorized << C::authorized << false
            << QStringList { u"showMainWindow@500"_s } << true << true;
        // With the setting off, a tray present and no window open, the delegate hides the icon
        // before the launch callback returns.
        QTest::newRow("no window on launch and none visible: the Dock icon goes")
            << false << true << false << true << M::authorized << C::authorized << false << QStringList {} << true
            << false;
        QTest::newRow("no window on launch while one is visible")
            << false << true << false << true << M::authorized << C::authorized << true << QStringList {} << true
            << true;
        // A hidden launch returns before the welcome and permission steps, so the denied
        // permissions and the unseen welcome bring up nothing. The 10 s tray wait still runs, but
        // finds a tray.
        QTest::newRow("launched hidden: no window and the Dock icon left alone")
            << true << true << true << false << M::denied << C::denied << false << QStringList {} << false << true;
        // The setting is off here as well: after a hidden launch only the missing tray and the
        // absence of an open window decide.
        QTest::newRow("launched hidden without a tray: the main window once none came")
            << true << false << false << false << M::denied << C::denied << false
            << QStringList { u"showMainWindow@10000"_s } << false << true;
        // The setting says no, but without a tray the main window is still scheduled, with the
        // usual 500 ms.
        QTest::newRow("no tray: the main window comes up whatever the setting")
            << false << false << false << true << M::authorized << C::authorized << false
            << QStringList { u"showMainWindow@500"_s } << true << true;
    }

    void launchSequence()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, hasTray);
        QFETCH(bool, showWindowOnAppLaunch);
        QFETCH(bool, hasSeenWelcome);
        QFETCH(MicrophoneAuthorizationStatus, microphone);
        QFETCH(MusicKitAuthorizationStatus, catalog);
        QFETCH(bool, anyWindowVisible);
        QFETCH(QStringList, windows);
        QFETCH(bool, permissionsChecked);
        QFETCH(bool, dockIconVisible);

        Harness h;
        h.isHidden = hidden;
        h.hasSystemTray = hasTray;
        h.microphone = microphone;
        h.catalog = catalog;
        h.anyWindowVisible = anyWindowVisible;
        h.settings->setValue(AppSettings::showWindowOnAppLaunch(), showWindowOnAppLaunch);
        h.settings->setValue(AppSettings::hasSeenWelcomeWindow(), hasSeenWelcome);
        auto &delegate = h.make();
        QSignalSpy ended(&delegate, &MainDelegate::startupTaskEnded);

        delegate.applicationDidFinishLaunching();
        // The widget service is made at once; the two tasks run once the callback has returned.
        QCOMPARE(h.events, (QStringList { u"migrateActivityPubVisibility@0"_s, u"createWidgetUpdateService@0"_s }));
        // Checked before any posted work runs: the icon is settled within the callback.
        QCOMPARE(DockIcon::isVisible(), dockIconVisible);
        h.events.clear();
        // Delivers the queued calls. The notification request was queued first and so comes before
        // the start-up task, which runs through at time 0 as no load fails.
        TestClock::drainPostedWork();
        QCOMPARE(h.events,
            (QStringList { u"requestNotificationAuthorization@0"_s, u"keychainReady@0"_s } + kMigrations
                + QStringList { u"loadInstances@0"_s } + kServices));
        QCOMPARE(h.permissionChecks > 0, permissionsChecked);
        // "settings" is the tab read when the launch has not set one; only a launch that will open
        // the settings selects "permissions".
        QCOMPARE(h.sharedKeys->value(RecognitionSettings::selectedSettingsTab()),
            windows.join(u' ').contains(u"permissions") ? u"permissions"_s : u"settings"_s);
        h.events.clear();
        // 220 steps of 50 ms make 11 s, past the longest wait of the launch, the 10 s for a tray.
        for (int step = 0; step < 220; ++step)
            h.clock->advance(50ms);
        QCOMPARE(h.events, windows);
        QCOMPARE(ended.count(), 1);
        waitForTask(waitUntilIdle());
    }

    // The launcher shows a launch as starting until a window comes: a launch that brings none up
    // says so, at once when hidden, else once its windows had their time.
    void aLaunchThatBringsUpNoWindowSaysSo_data()
    {
        // With `windowsShowWhenAsked` set, a window asked for at 500, 600 or 700 ms is visible by
        // the check at 1000 ms, so these rows expect nothing to be said.
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("showWindowOnAppLaunch");
        QTest::addColumn<bool>("hasSeenWelcome");
        QTest::addColumn<MicrophoneAuthorizationStatus>("microphone");
        QTest::addColumn<QStringList>("said");
        using M = MicrophoneAuthorizationStatus;
        QTest::newRow("in the tray only") << false << false << true << M::authorized << QStringList { u"@1000"_s };
        QTest::newRow("launched hidden") << true << true << false << M::denied << QStringList { u"@0"_s };
        QTest::newRow("the main window comes") << false << true << true << M::authorized << QStringList {};
        QTest::newRow("the welcome comes") << false << false << false << M::authorized << QStringList {};
        QTest::newRow("the settings ask for the microphone")
            << false << false << true << M::notDetermined << QStringList {};
    }
    void aLaunchThatBringsUpNoWindowSaysSo()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, showWindowOnAppLaunch);
        QFETCH(bool, hasSeenWelcome);
        QFETCH(MicrophoneAuthorizationStatus, microphone);
        QFETCH(QStringList, said);
        Harness h;
        h.isHidden = hidden;
        h.microphone = microphone;
        // Must be set before `make()`, which passes the callback on only when this is true.
        h.windowsShowWhenAsked = true;
        h.settings->setValue(AppSettings::showWindowOnAppLaunch(), showWindowOnAppLaunch);
        h.settings->setValue(AppSettings::hasSeenWelcomeWindow(), hasSeenWelcome);
        h.make();
        h.launch();
        QCOMPARE(h.noWindowSaid, said);
        waitForTask(waitUntilIdle());
    }

    // Started at login before the panel: the tray that comes meanwhile is the way in, and so is a
    // window the user opened meanwhile (a post dialog from a notification), which the main window
    // must not come over and take the focus from.
    void aHiddenLaunchWaitsForTheTray_data()
    {
        QTest::addColumn<bool>("trayComes");
        QTest::addColumn<bool>("windowOpened");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("none comes") << false << false << QStringList { u"showMainWindow@10000"_s };
        QTest::newRow("a tray comes") << true << false << QStringList {};
        QTest::newRow("a window is opened") << false << true << QStringList {};
    }
    void aHiddenLaunchWaitsForTheTray()
    {
        QFETCH(bool, trayComes);
        QFETCH(bool, windowOpened);
        Harness h;
        h.isHidden = true;
        h.hasSystemTray = false;
        h.settings->setValue(AppSettings::hasSeenWelcomeWindow(), true);
        h.make().applicationDidFinishLaunching();
        TestClock::drainPostedWork();
        h.events.clear();
        // Stops at 9999 ms. The state changes in the last millisecond of the wait, so the rows
        // show that the delegate asks when the wait ends and not when it begins.
        h.clock->advance(MainDelegate::hiddenLaunchTrayWait - 1ms);
        h.hasSystemTray = trayComes;
        h.anyWindowVisible = windowOpened;
        // Goes well beyond the deadline, so a window that came late or a second time would show in
        // the journal too.
        h.clock->advance(1min);
        QTEST(h.events, "events");
        waitForTask(waitUntilIdle());
    }

    // The panel went (killed, or restarting) while the program shows no window: the main window
    // comes after the same wait as at a hidden launch, unless a panel is back by then.
    void aTrayThatGoesWithNoWindowOpenBringsUpTheMainWindow_data()
    {
        QTest::addColumn<bool>("windowOpen");
        QTest::addColumn<bool>("trayReturns");
        QTest::addColumn<bool>("goesAgain");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("no panel comes back") << false << false << false << QStringList { u"showMainWindow@10000"_s };
        QTest::newRow("a panel returns within the wait") << false << true << false << QStringList {};
        // The tray goes for the second time at 9999 ms, so the new wait ends at 9999 + 10000 =
        // 19999. The first wait still ends at 10000, but finds that the count of tray changes has
        // moved on and does nothing.
        QTest::newRow("it returns and goes again: a new wait")
            << false << true << true << QStringList { u"showMainWindow@19999"_s };
        // The way in is there already, so the delegate does not even begin a wait.
        QTest::newRow("a window is open") << true << false << false << QStringList {};
    }

    void aTrayThatGoesWithNoWindowOpenBringsUpTheMainWindow()
    {
        QFETCH(bool, windowOpen);
        QFETCH(bool, trayReturns);
        QFETCH(bool, goesAgain);
        QFETCH(QStringList, events);
        Harness h;
        h.settings->setValue(AppSettings::hasSeenWelcomeWindow(), true);
        h.make();
        h.anyWindowVisible = windowOpen;
        // The flag must change before `systemTrayChanged()` is called, because the delegate asks
        // for the tray at once and waits only when there is none.
        h.hasSystemTray = false;
        h.delegate->systemTrayChanged();
        h.clock->advance(MainDelegate::hiddenLaunchTrayWait - 1ms);
        if (trayReturns) {
            h.hasSystemTray = true;
            h.delegate->systemTrayChanged();
        }
        if (goesAgain) {
            h.hasSystemTray = false;
            h.delegate->systemTrayChanged();
        }
        h.clock->advance(1min);
        QCOMPARE(h.events, events);
        waitForTask(waitUntilIdle());
    }

    void firstLaunchStoresTheChangelogTagWithoutShowingIt()
    {
        // The changelog's tag is kept in the standard settings, not in the harness's. Removing it,
        // and dropping a window left by an earlier test, makes this a first launch.
        Settings::standard().remove(ChangelogWindow::changelogKey());
        ChangelogWindow::setShared(nullptr);
        Harness h;
        h.make();
        h.launch();
        QCOMPARE(Settings::standard().value(ChangelogWindow::changelogKey()), ChangelogPresentation::changelogTag());
        // The window is created even though nothing is shown, so the two checks are separate.
        QVERIFY(ChangelogWindow::shared());
        QVERIFY(!ChangelogWindow::shared()->isVisible());
        waitForTask(waitUntilIdle());
    }

    void aRefusedNotificationAuthorizationIsLogged()
    {
        Harness h;
        // The fake throws, and the delegate catches it within the queued task. The line is a
        // failure and not a warning, so it is expected without a mark in the diagnostics log.
        h.failing << u"requestNotificationAuthorization"_s;
        h.make();
        auto log = delegateLog();
        h.launch();
        waitForTask(waitUntilIdle());

        const QString line = u"NotificationService: Failed to request authorization: requestNotificationAuthorization broke"_s;
        QVERIFY2(log.diagnostics().contains(line), qPrintable(log.diagnostics().join(u'\n')));
        QVERIFY2(log.system().contains(u"error: "_s + line), qPrintable(log.system().join(u'\n')));
    }

    void previewsAndTestRunsSkipEverythingAfterLaunch()
    {
        Harness h;
        h.isPreviewOrTestRun = true;
        auto &delegate = h.make();
        // This callback has no check for previews and test runs, so the diagnostics are set up all
        // the same. The next one returns before its first migration, which leaves the journal
        // empty.
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        h.clock->run();
        QCOMPARE(h.events, QStringList {});
        QVERIFY(DiagnosticsManager::shared());
        QVERIFY(DiagnosticsManager::logger());
    }

    void errorTrackingStartsWithTheEndpointAsConfigured()
    {
        auto transport = std::make_shared<RecordingErrorTransport>();
        // Stays open for the whole test, unlike the scope in `make()`: error tracking is started
        // by the callback below, after the delegate has been built.
        DependencyScope scope;
        scope.set<ErrorEventTransportDependency>(transport);
        const QString dsn = u"https://0123456789abcdef0123456789abcdef@errors.example.org/1234567890123456"_s;
        // The live environment with only the endpoint replaced. Its test-run check does not matter
        // here, as `applicationWillFinishLaunching()` does not ask it.
        auto environment = MainDelegate::Environment::live();
        environment.errorTrackingDSN = dsn;
        MainDelegate delegate(environment);
        delegate.applicationWillFinishLaunching();

        const auto client = dependency<ErrorTracking>();
        QCOMPARE(client->options().dsn, dsn);
        QVERIFY(client->isEnabled());
        client->captureMessage(u"probe"_s);
        QCOMPARE(transport->events().size(), 1);
        const QJsonObject tags = transport->events()[0].value(u"tags"_s).toObject();
        // Only the prefix is compared, since the rest is the kernel version of the machine that
        // runs the test.
        QVERIFY(tags.value(u"os_version"_s).toString().startsWith(u"Linux_"));
        QCOMPARE(tags.value(u"app_version"_s).toString(), AppDetails::version());
        // Puts a client that is off in place for the test context, so the tests that follow do not
        // run with the one enabled here.
        provideDependency<ErrorTracking>(ErrorTrackingClient::off(), DependencyContext::test);
    }

    void terminationStopsPublishingAndEnrichmentWithoutWaiting()
    {
        Harness h;
        auto &delegate = h.make();
        delegate.applicationWillTerminate();
        QCOMPARE(
            h.events, (QStringList { u"stopPublishing@0"_s, u"stopBaselineEnrichment@0"_s, u"stopEnrichment@0"_s }));
        // The count covers the whole process, not this harness. A task left over from an earlier
        // test would be counted here as well, one more reason for those tests to wait until idle.
        QCOMPARE(spawnedTaskCount(), 0);
        QCOMPARE(h.clock->sleeperCount(), 0);
    }

    // Started again from the launcher: the main window comes back, also from the tray alone.
    void reopen_data()
    {
        QTest::addColumn<bool>("anyWindowVisible");
        QTest::addColumn<bool>("hasTray");
        QTest::newRow("only the tray") << false << true;
        QTest::newRow("the settings window is open") << true << true;
        QTest::newRow("no tray and no window") << false << false;
    }

    // The stamp 0 shows that the main window is asked for at once, without the delay used at
    // launch. Neither the tray nor another open window changes the outcome.
    void reopen()
    {
        QFETCH(bool, anyWindowVisible);
        QFETCH(bool, hasTray);
        Harness h;
        h.anyWindowVisible = anyWindowVisible;
        h.hasSystemTray = hasTray;
        QVERIFY(h.make().applicationShouldHandleReopen());
        QCOMPARE(h.events, QStringList { u"showMainWindow@0"_s });
    }

    void openedURLsGoToTheRouterOfTheirHost()
    {
        Harness h;
        QStringList routed;
        // The router holds its routes: a plain pointer keeps it from holding itself.
        OAuthRouter *oauth = h.oauthRouter.get();
        oauth->router().addRoute(u"/probe"_s, [&routed, oauth] {
            // Records the URL the router holds while the route runs. It includes the query, and
            // the delegate clears it as soon as handling is over.
            routed << u"oauth while "_s + (oauth->currentURL ? oauth->currentURL->toString() : u"none"_s);
        });
        h.widgetRouter->router().addRoute(u"/probe"_s, [&routed] { routed << u"widget"_s; });
        auto &delegate = h.make();
        // Two routes run. "other" has no router, and the URL with a single slash has no host and
        // is skipped. The last one has the host "oauth", and the delegate compares only the host,
        // so that its route does not run is the router's doing.
        delegate.applicationOpenURLs({ QUrl(u"tunestead-beta://oauth/probe?x=1"_s),
            QUrl(u"tunestead-beta://widget/probe"_s), QUrl(u"tunestead-beta://other/probe"_s),
            QUrl(u"tunestead-beta:/probe"_s), QUrl(u"https://oauth/probe"_s) });
        QCOMPARE(routed, (QStringList { u"oauth while tunestead-beta://oauth/probe?x=1"_s, u"widget"_s }));
        QVERIFY(!oauth->currentURL);
    }

    void anUpdateBringsUpTheMainWindowWhileTheDockIconIsHidden()
    {
        Harness h;
        bool available = false;
        // Keeps the callbacks the delegate registers. Each is good for one change, so the tests
        // take it out of the list before calling it; a callback found there afterwards is a newly
        // armed watch.
        QList<std::function<void()>> watchers;
        h.updateFront = {
            .hasCurrentInstance = [] { return true; },
            .isAppUpdateAvailable = [&] { return available; },
            .observeNextChange = [&](QObject *, std::function<void()> onChange) { watchers << onChange; },
            .checkForUpdates = [] {},
        };
        // Together with the welcome already seen and both permissions granted, this gives a launch
        // without windows, which hides the Dock icon as the test needs.
        h.settings->setValue(AppSettings::showWindowOnAppLaunch(), false);
        h.settings->setValue(AppSettings::hasSeenWelcomeWindow(), true);
        h.make();
        h.launch();
        QCOMPARE(watchers.size(), 1);
        QVERIFY(!DockIcon::isVisible());
        h.events.clear();

        available = true;
        watchers.takeFirst()();
        // The callback only queues the check, so that the new value is read after the change has
        // been published. Nothing may happen until events are processed.
        QCOMPARE(h.events, QStringList {});
        QCoreApplication::processEvents();
        QCOMPARE(h.events, QStringList { u"showMainWindow@0"_s });
        // The watch arms itself again; with the Dock icon shown a change brings up nothing.
        QCOMPARE(watchers.size(), 1);
        // The update is still available; the icon alone makes the difference. The journal keeps
        // its single entry, while the watch is armed once more.
        DockIcon::show();
        watchers.takeFirst()();
        QCoreApplication::processEvents();
        QCOMPARE(h.events, QStringList { u"showMainWindow@0"_s });
        QCOMPARE(watchers.size(), 1);
        waitForTask(waitUntilIdle());
    }
};

// The `.moc` include that follows is needed because the `Q_OBJECT` class is defined in this source
// and not in a header.
TUNESTEAD_TEST(MainDelegateTest)
#include "main_delegate_test.moc"
