// The program's composition root, built as the program builds it, over the live dependencies:
// what its services copied when they were made is what the running program uses. An executable
// of its own, since the shared services it makes live as long as the process; for the same
// reason each test function runs in a process of its own, so each starts from its own data.
#include "app/channels/publishing_service.h"
#include "app/channels/listenbrainz/listen_brainz_hosts.h"
#include "app/channels/spotify/spotify_client.h"
#include "app/channels/spotify/spotify_hosts.h"
#include "app/channels/spotify/spotify_test_support.h"
#include "app/lifecycle/main.h"
#include "app/lifecycle/main_delegate.h"
#include "app/lifecycle/menu_bar_extra.h"
#include "app/lifecycle/scene_windows.h"
#include "app/channels/channel_keychain.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/database/channel_outbox.h"
#include "app/persistence/database/listen_event.h"
#include "app/persistence/database/records.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track.h"
#include "app/persistence/database/track_database.h"
#include "app/services/app_settings.h"
#include "app/services/global_track_action_service.h"
#include "app/services/widget_update_service.h"
#include "app/ui/channel_pages/spotify_settings_model.h"
#include "app/ui/dialogs/activity_pub_post_dialog.h"
#include "app/ui/dialogs/bluesky_post_dialog.h"
#include "app/ui/dialogs/post_dialog_window.h"
#include "app/ui/main_window/channels_tab.h"
#include "app/ui/main_window/main_window_opener.h"
#include "app/ui/settings_window/about_tab.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependencies.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/notifications/fake_notification_server.h"
#include "platform/recognition/recognition_keychain_store.h"
#include "testing/accessibility_check.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QTest>
#include <QWidget>

#include <SQLiteCpp/Database.h>

#include <cstdio>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

/// Set in the process that runs one test function by itself.
constexpr const char *kOwnProcessVariable = "TUNESTEAD_COMPOSITION_TEST_FUNCTION";
/// Why later launches cannot reach the program, given to it in `anUnreachableProgramKeepsSayingSo` alone.
const QString kUnreachable = QStringLiteral("there is no runtime folder of this user's alone for the socket");

bool isOwnProcess()
{
    return qEnvironmentVariableIsSet(kOwnProcessVariable);
}

/// Runs the running test function again, alone, in a new process of this executable: the test
/// main gives it a data folder of its own, and the test its own settings, keychain and
/// composition root. Its output is passed on; its failure or skip is this test's.
void runInOwnProcess()
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kOwnProcessVariable), function);
    environment.insert(u"TUNESTEAD_TEST_CLASS"_s, u"CompositionRootTest"_s);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { function });
    const bool ended = child.waitForFinished(6 * kWaitMs);
    if (!ended)
        child.kill();
    child.waitForFinished();
    const QString output = QString::fromLocal8Bit(child.readAll());
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    // Set off from this process's own lines.
    for (const QString &line : lines)
        std::fprintf(stdout, "    | %s\n", qPrintable(line));
    std::fflush(stdout);
    QVERIFY2(ended, "the test did not end in its own process");
    const QString result = u"CompositionRootTest::"_s + function + u"()"_s;
    for (const QString &line : lines) {
        if (line.startsWith(u"SKIP   : "_s + result))
            QSKIP(qPrintable(line.mid(9 + result.size()).trimmed()));
    }
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
        "the test failed in its own process (its output is above)");
    QVERIFY2(output.contains(u"PASS   : "_s + result), "the test did not run in its own process");
}

QStringList shown(const FakeNotificationServer &server)
{
    QStringList notifications;
    for (const FakeNotificationServer::Received &received : server.received)
        notifications << received.summary + u" | "_s + received.body;
    return notifications;
}

/// The program's keychain store, whose first read can be made to wait (on a keyring's unlock
/// prompt, as a locked keyring's does), and which can say a prompt of the user's asking is open.
class WaitingKeychainStore : public MemoryKeychainStore
{
public:
    KeychainStatus status() const override
    {
        return firstReadWaits ? KeychainStatus::Loading : MemoryKeychainStore::status();
    }
    bool mayShowPrompt() const override { return prompting; }
    bool firstReadWaits = false;
    bool prompting = false;
};

/// The XDG_ACTIVATION_TOKEN the process has each time the main window comes on screen.
struct MainWindowShowings : QObject
{
    QByteArrayList tokens;

    MainWindowShowings() { qApp->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show && widget && widget->isWindow()
            && widget->windowTitle() == MainWindowOpener::mainWindowTitle())
            tokens << qgetenv("XDG_ACTIVATION_TOKEN");
        return false;
    }
};


/// Reads each window the program shows as a screen reader does (through Qt's accessibility
/// interface) and walks it with Tab, collecting what is wrong in any of them; and notes every
/// window that comes up, so that one nobody read is reported too.
struct WindowReader : QObject
{
    QList<QPointer<QWidget>> cameUp;
    QList<QWidget *> read;
    QStringList problems;
    QSet<QString> seen;

    WindowReader() { qApp->installEventFilter(this); }
    ~WindowReader() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow() && !cameUp.contains(widget))
                cameUp << widget;
        }
        return false;
    }

    static void settle()
    {
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::processEvents();
            QTest::qWait(1);
        }
    }

    /// `what` names the window and the page it shows in the report.
    void readWindow(QWidget *window, const QString &what, bool walk = true)
    {
        if (!window || !window->isVisible()) {
            problems << what + u": did not come up"_s;
            return;
        }
        settle();
        for (const QString &problem : accessibilityProblems(window))
            add(what, problem);
        if (walk) {
            // The walk needs the window active from its first press to its last.
            window->activateWindow();
            if (!QTest::qWaitForWindowActive(window, kWaitMs))
                add(what, u"the window does not become active, so the keyboard cannot reach it"_s);
            else
                for (const QString &problem : keyboardWalkProblems(window))
                    add(what + u", Tab"_s, problem);
        }
        if (!read.contains(window))
            read << window;
    }

    /// The same element met again on the next page of a window is one problem, named where first met.
    void add(const QString &what, const QString &problem)
    {
        if (seen.contains(problem))
            return;
        seen.insert(problem);
        problems << what + u": "_s + problem;
    }

    /// Windows that came up and nobody read.
    QStringList unread() const
    {
        QStringList titles;
        for (const QPointer<QWidget> &window : cameUp) {
            if (window && !read.contains(window.data()) && !qobject_cast<QMenu *>(window.data()))
                titles << describe(window.data());
        }
        return titles;
    }
};

/// The tests' keychain, which can be told to be showing the keyring's prompt.

} // namespace

class CompositionRootTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    FakeHttpServer m_services;
    std::shared_ptr<WaitingKeychainStore> m_keychain = std::make_shared<WaitingKeychainStore>();
    std::unique_ptr<FakeNotificationServer> m_notifications;
    std::unique_ptr<Main> m_application;

    /// True in the process that runs this test function alone; elsewhere runs it there first.
    bool runsHere()
    {
        if (isOwnProcess())
            return true;
        runInOwnProcess();
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!isOwnProcess())
            return;
        // The live values, as in the program; the data folder and the settings are the test's own.
        setDependencyContext(DependencyContext::live);
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        Settings &settings = Settings::standard();
        settings.setValue(AppSettings::hasSeenWelcomeWindow(), true);
        settings.setValue(AppSettings::showWindowOnAppLaunch(), false);
        settings.setValue(PublishingService::publishDelay(), 0.0);
        settings.setValue(SpotifyHosts::apiBaseURL(), m_services.baseUrl().toString());
        settings.setValue(SpotifyHosts::accountsBaseURL(), m_services.baseUrl().toString());
        settings.setValue(ListenBrainzHosts::apiBaseURL(), m_services.baseUrl().toString());
        m_notifications = std::make_unique<FakeNotificationServer>();
        const bool unreachable = qEnvironmentVariable(kOwnProcessVariable) == u"anUnreachableProgramKeepsSayingSo"_s;
        m_application = std::make_unique<Main>(Main::Options { .isHidden = true,
            .keychain = m_keychain,
            .startupId = {},
            .unreachable = unreachable ? kUnreachable : QString() });
    }

    void cleanupTestCase()
    {
        if (!m_application)
            return;
        m_application->appDelegate().applicationWillTerminate();
        const std::shared_ptr<PublishingService> publishing = PublishingService::shared();
        bool stopped = false;
        bool opened = false;
        auto waiting = [&]() -> QCoro::Task<void> {
            co_await publishing->waitUntilStopped();
            stopped = true;
            // The database may still be starting, its migrations logging from its own thread:
            // QtTest closes its log once this returns, and a message on the way would reach it.
            co_await TrackDatabase::shared();
            opened = true;
        };
        auto task = waiting();
        QTRY_VERIFY_WITH_TIMEOUT(stopped, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(opened, kWaitMs);
        m_application.reset();
    }

    // Each Secret Service store reads the whole keyring: the process keeps one.
    void oneKeychainStoreServesTheProcess()
    {
        if (!runsHere())
            return;
        QCOMPARE(dependency<ChannelKeychainStore>(), std::shared_ptr<KeychainStore>(m_keychain));
        QCOMPARE(dependency<RecognitionKeychainStore>(), std::shared_ptr<KeychainStore>(m_keychain));
    }

    // A save or a sign-in may wait on the keyring's prompt, as an unlock does: no window of ours
    // goes over it meanwhile.
    void aKeyringPromptHoldsOurWindowsBack()
    {
        if (!runsHere())
            return;
        QCOMPARE(m_keychain->status(), KeychainStatus::Available);
        QVERIFY(!MainWindowOpener::holdsActivation());
        m_keychain->prompting = true;
        QVERIFY(MainWindowOpener::holdsActivation());
        m_keychain->prompting = false;
        QVERIFY(!MainWindowOpener::holdsActivation());
    }

    // Client credentials stored on the Spotify page while the program runs serve the next
    // catalog search, through the one keychain store of the process.
    void spotifyCredentialsStoredOnThePageServeTheNextSearch()
    {
        if (!runsHere())
            return;
        m_services.route("POST", "/api/token").answerByDefault(FakeAnswer::json(spotifyTokenAnswer("app-token")));
        m_services.route("GET", "/v1/search").answerByDefault(FakeAnswer::json(spotifySearchAnswer()));

        SpotifySettingsModel page(ChannelInstanceID(u"spotify"_s), [](ChannelsTabFeature::Action) {});
        page.setClientIDInput(u"my-client-id"_s);
        page.setClientSecretInput(u"my-client-secret"_s);
        waitForTask(page.verifyCredentials());
        QVERIFY(page.hasVerifiedCredentials());
        m_services.clearLog();

        const SpotifyClient client = dependency<SpotifyClient>();
        std::optional<SpotifyAPI::TrackResult> found;
        try {
            found = waitForTask(client.searchByArtistTitle(u"Daft Punk"_s, u"Harder"_s, std::nullopt, {}));
        } catch (const std::exception &error) {
            QFAIL(qPrintable(u"The search failed: "_s + describe(error)));
        }
        QVERIFY(found);
        const QList<RecordedRequest> grants = m_services.requestsTo("POST", "/api/token");
        QCOMPARE(grants.size(), 1);
        const QUrlQuery grant(QString::fromUtf8(grants[0].body));
        QCOMPARE(grant.queryItemValue(u"grant_type"_s), u"client_credentials"_s);
        QCOMPARE(grant.queryItemValue(u"client_id"_s), u"my-client-id"_s);
        QCOMPARE(grant.queryItemValue(u"client_secret"_s), u"my-client-secret"_s);
        QCOMPARE(m_services.requestsTo("GET", "/v1/search").size(), 1);
    }

    // Forgetting, through the program's own track actions, the listen the widget shows rewrites
    // the widget's record from the listen left, and empties it once none is.
    void forgettingTheShownListenReachesTheWidgetRecord()
    {
        if (!runsHere())
            return;
        const std::shared_ptr<TrackDatabase> database = waitForTask(TrackDatabase::shared());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto heardTrack = [](const QString &title, const QDateTime &at) {
            Track track;
            track.id = QUuid::createUuid();
            track.title = title;
            track.artist = u"Daft Punk"_s;
            track.firstHeardAt = at;
            return TrackWithContext { track, ListenEvent { QUuid::createUuid(), track.id, at }, {}, {}, {}, {} };
        };
        const TrackWithContext earlier = heardTrack(u"Around the World"_s, now.addSecs(-7200));
        const TrackWithContext shown = heardTrack(u"Harder"_s, now.addSecs(-7100));
        waitForTask(database->write([&](SQLite::Database &db) {
            for (const TrackWithContext &heard : { earlier, shown }) {
                records::insert(db, heard.track);
                records::insert(db, heard.listen);
            }
        }));
        WidgetUpdateService &widget = WidgetUpdateService::shared();
        waitForTask(widget.handleTrackEnriched(shown.track.id));
        QVERIFY(widget.storedRecord());
        QCOMPARE(widget.storedRecord()->trackID, shown.track.id);

        const std::shared_ptr<GlobalTrackActionService> actions = GlobalTrackActionService::shared();
        QVERIFY(waitForTask(actions->forgetTrack(shown)).succeeded());
        QVERIFY(widget.storedRecord());
        QCOMPARE(widget.storedRecord()->title, u"Around the World"_s);
        QVERIFY(waitForTask(actions->forgetTrack(earlier)).succeeded());
        QVERIFY(!widget.storedRecord());
    }

    // A later launch's activation token is in the environment, where Qt's Wayland plugin reads it,
    // while the main window comes up for that launch, and for no showing after it.
    void aLaterLaunchsTokenBringsUpTheMainWindow()
    {
        if (!runsHere())
            return;
        MainWindowOpener::shared().desktop.platformName = [] { return u"wayland"_s; };
        MainWindowShowings showings;
        m_application->reopen(u"token-of-the-launch"_s);
        QCOMPARE(showings.tokens, QByteArrayList { "token-of-the-launch" });
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));

        m_application->windows().window(SceneWindows::Scene::main)->close();
        MainWindowOpener::shared().show();
        QCOMPARE(showings.tokens, (QByteArrayList { "token-of-the-launch", QByteArray() }));
    }

    // While the program's keyring read waits (its unlock prompt may be up), a window it brings up
    // goes under the others without the focus; once the read is done, windows come forward again.
    void noWindowComesForwardWhileTheKeyringsFirstReadWaits()
    {
        if (!runsHere())
            return;
        m_keychain->firstReadWaits = true;
        QVERIFY(MainWindowOpener::holdsActivation());
        m_keychain->firstReadWaits = false;
        QVERIFY(!MainWindowOpener::holdsActivation());
    }

    // Every window and page the program has reads to a screen reader as it is shown, and Tab
    // walks each once round without a trap: the welcome, each settings tab, the main window with
    // a page of every channel type its add menu offers (new and switched on), the add menu, the
    // delete alert, the About box, the changelog and both post dialogs (the template editor is in
    // them and in the social pages). Any other window that comes up on the way is reported unread.
    void everyWindowReadsAsShownAndWalksWithTab()
    {
        if (!runsHere())
            return;
        WindowReader reader;
        // Launched, as the program is: the changelog exists from then on.
        m_application->launch();
        WindowReader::settle();
        SceneWindows &windows = m_application->windows();

        windows.openWelcomeWindow();
        reader.readWindow(windows.window(SceneWindows::Scene::welcome), u"the welcome window"_s);
        windows.window(SceneWindows::Scene::welcome)->close();

        windows.showSettings();
        QWidget *settingsWindow = windows.window(SceneWindows::Scene::settings);
        QVERIFY(settingsWindow);
        auto *tabs = settingsWindow->findChild<QTabWidget *>();
        QVERIFY(tabs);
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            reader.readWindow(settingsWindow, u"the settings window, tab "_s + tabs->tabText(tab));
        }
        // The About box is modal: it is read while it is open, then closed.
        QTimer::singleShot(0, settingsWindow, [&reader] {
            QWidget *box = QApplication::activeModalWidget();
            reader.readWindow(box, u"the About box"_s);
            if (box)
                box->close();
        });
        AboutTab::showStandardAbout(settingsWindow);
        // The changelog, through the About tab's button.
        auto *whatsNew = settingsWindow->findChild<QPushButton *>(u"whatsNew"_s);
        QVERIFY(whatsNew);
        const qsizetype before = reader.cameUp.size();
        whatsNew->click();
        WindowReader::settle();
        QVERIFY2(reader.cameUp.size() > before, "What's New opened no window");
        reader.readWindow(reader.cameUp.last(), u"the changelog window"_s);
        reader.cameUp.last()->close();
        settingsWindow->close();

        windows.showMainWindow();
        QWidget *mainWindow = windows.window(SceneWindows::Scene::main);
        QVERIFY(mainWindow);
        auto *channels = mainWindow->findChild<ChannelsTab *>();
        QVERIFY(channels);
        // Read once the list has come.
        QTRY_VERIFY_WITH_TIMEOUT(!channels->store().state().instances.isEmpty(), kWaitMs);
        WindowReader::settle();
        reader.readWindow(mainWindow, u"the main window"_s);

        QMenu *addMenu = channels->addMenu();
        QVERIFY(addMenu);
        addMenu->popup(mainWindow->mapToGlobal(QPoint(20, 20)));
        reader.readWindow(addMenu, u"the add menu"_s, false);
        addMenu->hide();
        QStringList kinds;
        for (const QAction *action : addMenu->actions())
            kinds << action->text();
        QVERIFY(!kinds.isEmpty());
        for (const QString &kind : std::as_const(kinds)) {
            QAction *add = nullptr;
            for (QAction *action : addMenu->actions()) {
                if (action->text() == kind)
                    add = action;
            }
            if (!add)
                continue;
            const std::optional<ChannelInstanceID> selected = channels->store().state().selection;
            add->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(
                channels->store().state().selection && channels->store().state().selection != selected, kWaitMs);
        }
        // Each channel in the list, the ones the program starts with and the ones just added: its
        // page as it comes, and switched on, when it shows all it asks for.
        const QList<ChannelInstance> instances = channels->store().state().instances;
        for (const ChannelInstance &instance : instances) {
            channels->store().send(ChannelsTabFeature::Select { instance.instanceID });
            QTRY_VERIFY_WITH_TIMEOUT(channels->store().state().selection == instance.instanceID, kWaitMs);
            WindowReader::settle();
            reader.readWindow(mainWindow, u"the main window, the "_s + instance.displayName + u" page"_s);
            if (!instance.isEnabled) {
                channels->store().send(ChannelsTabFeature::SetEnabled { true });
                WindowReader::settle();
                reader.readWindow(mainWindow, u"the main window, the "_s + instance.displayName + u" page switched on"_s);
            }
        }

        channels->store().send(ChannelsTabFeature::RequestDelete {});
        QTRY_VERIFY_WITH_TIMEOUT(channels->deleteConfirmation() && channels->deleteConfirmation()->isVisible(), kWaitMs);
        reader.readWindow(channels->deleteConfirmation(), u"the delete alert"_s);
        channels->deleteConfirmation()->reject();

        TrackWithContext listen;
        listen.track.id = QUuid::createUuid();
        listen.track.title = u"Harvest Moon"_s;
        listen.track.artist = u"Neil Young"_s;
        listen.track.firstHeardAt = QDateTime::currentDateTimeUtc();
        listen.listen = ListenEvent { QUuid::createUuid(), listen.track.id, listen.track.firstHeardAt };
        ActivityPubPostDialog::show(listen);
        reader.readWindow(ActivityPubPostDialog::window(), u"the Mastodon post dialog"_s);
        ActivityPubPostDialog::dismiss();
        BlueskyPostDialog::show(listen);
        reader.readWindow(BlueskyPostDialog::window(), u"the Bluesky post dialog"_s);
        BlueskyPostDialog::dismiss();

        for (const QString &window : reader.unread())
            reader.problems << window + u": came up and was not read"_s;
        // Every line, where a failure message would be cut short.
        for (const QString &problem : std::as_const(reader.problems))
            std::fprintf(stdout, "  %s\n", qPrintable(problem));
        std::fflush(stdout);
        QVERIFY2(reader.problems.isEmpty(),
            qPrintable(QString::number(reader.problems.size()) + u" screen reader or keyboard problem(s), listed above"_s));
    }

    // Deliveries and look-ups that need the user reach them: the notification and the main window.
    void promptsReachTheUser()
    {
        if (!runsHere())
            return;
        if (!m_notifications->start())
            QSKIP("needs a session bus of its own for the notification server: run it through scripts/test");

        const std::shared_ptr<TrackDatabase> database = waitForTask(TrackDatabase::shared());
        const QDateTime heard = QDateTime::currentDateTimeUtc().addSecs(-3600);
        Track track;
        track.id = QUuid::createUuid();
        track.title = u"Harvest Moon"_s;
        track.artist = u"Neil Young"_s;
        track.firstHeardAt = heard;
        const ListenEvent listen { QUuid::createUuid(), track.id, heard };
        const ChannelInstance files { ChannelInstanceID(u"files"_s), ChannelType::files, u"Files"_s, true, {}, 0, heard };
        const ChannelInstance workflows { ChannelInstanceID(u"shortcuts"_s), ChannelType::shortcuts, u"Workflows"_s,
            true, { { u"autoWorkflow"_s, u"No such workflow"_s } }, 1, heard };
        // A ListenBrainz look-up with a token the service no longer takes.
        const ChannelInstance listenBrainz { ChannelInstanceID(u"listenbrainz"_s), ChannelType::listenbrainz,
            u"ListenBrainz"_s, true, { { u"autoPublish"_s, u"false"_s } }, 2, heard };
        waitForTask(ChannelKeychain(listenBrainz.instanceID, m_keychain).set(u"lb-token"_s, u"userToken"_s));
        m_services.route("GET", "/1/metadata/lookup/")
            .answerByDefault(FakeAnswer::json(R"({"code": 401, "error": "Invalid authorization token."})", 401));
        ServiceEnrichment lookUp;
        lookUp.trackID = track.id;
        lookUp.channelID = ChannelType::listenbrainz;
        lookUp.createdAt = lookUp.updatedAt = heard;
        auto store = [&](SQLite::Database &db) {
            records::insert(db, track);
            records::insert(db, listen);
            records::insert(db, files);
            records::insert(db, workflows);
            records::insert(db, listenBrainz);
            records::insert(db, lookUp);
            for (const ChannelInstance &instance : { files, workflows }) {
                const ChannelOutbox entry { QUuid::createUuid(), listen.id, instance.instanceID, OutboxStatus::pending, 0,
                    std::nullopt, std::nullopt };
                records::insert(db, entry);
            }
        };
        waitForTask(database->write(store));

        m_application->launch();
        const QStringList expected { u"File Export Failed | Select a folder to enable file exports"_s,
            u"ListenBrainz Sign-In Needed | ListenBrainz did not accept your token. Connect ListenBrainz again in the "
            u"channel's settings."_s,
            u"Workflow Not Found | The workflow 'No such workflow' could not be found. Check your Workflows channel "
            u"settings."_s };
        QTRY_VERIFY2_WITH_TIMEOUT(shown(*m_notifications).size() >= 3, qPrintable(shown(*m_notifications).join(u'\n')),
            kWaitMs);
        QStringList notifications = shown(*m_notifications);
        notifications.sort();
        QCOMPARE(notifications, expected);
        // Each prompt selects its channel once its notification is up; which came last is up to the order of
        // the passes.
        QTRY_VERIFY_WITH_TIMEOUT(QStringList({ u"files"_s, u"listenbrainz"_s })
                                     .contains(Settings::inMemory()
                                             .value(PublishingService::selectedChannel())
                                             .value_or(QString())),
            kWaitMs);
        QWidget *mainWindow = m_application->windows().window(SceneWindows::Scene::main);
        QVERIFY(mainWindow && mainWindow->isVisible());
    }

    // A program that later launches cannot reach says so in the tray's menu and in the main
    // window, each time it opens.
    void anUnreachableProgramKeepsSayingSo()
    {
        if (!runsHere())
            return;
        m_application->launch();
        const QList<QAction *> entries = m_application->menuBarExtra().menu()->actions();
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.constFirst()->text(), u"Later launches cannot reach Tunestead"_s);
        QVERIFY(!entries.constFirst()->isEnabled());
        for (int opening = 0; opening < 2; ++opening) {
            m_application->windows().showMainWindow();
            QWidget *mainWindow = m_application->windows().window(SceneWindows::Scene::main);
            QVERIFY(mainWindow);
            QTRY_VERIFY_WITH_TIMEOUT(mainWindow->isVisible(), kWaitMs);
            const auto *notice = mainWindow->findChild<QLabel *>(u"unreachableNotice"_s);
            QVERIFY(notice && notice->isVisible());
            QVERIFY2(notice->text().contains(u"There is no runtime folder of this user's alone for the socket."_s),
                qPrintable(notice->text()));
            mainWindow->close();
        }
    }
};

TUNESTEAD_TEST(CompositionRootTest)
#include "composition_root_test.moc"
#include "platform/notifications/moc_fake_notification_server.cpp"
