#include "app/lifecycle/main.h"

#include "app/channels/channel_factory.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_registry.h"
#include "app/channels/post_dialog_client.h"
#include "app/channels/enrichment/enrichment_prompts.h"
#include "app/channels/enrichment/enrichment_service.h"
#include "app/channels/enrichment/music_kit_baseline_enrichment_service.h"
#include "app/channels/publishing_prompts.h"
#include "app/channels/publishing_service.h"
#include "app/channels/web_service/enrichment_trigger.h"
#include "app/lifecycle/built_in_channel_kinds.h"
#include "app/lifecycle/launch_clients.h"
#include "app/lifecycle/main_delegate.h"
#include "app/lifecycle/menu_bar_extra.h"
#include "app/lifecycle/recognition_wiring.h"
#include "app/lifecycle/scene_windows.h"
#include "app/music_recognition/music_recognition_service.h"
#include "app/services/notification_service.h"
#include "app/ui/channel_pages/channel_pages.h"
#include "app/ui/dialogs/activity_pub_post_dialog.h"
#include "app/ui/dialogs/bluesky_post_dialog.h"
#include "app/ui/keyring_status_notice.h"
#include "app/ui/main_window/main_window_content.h"
#include "app/ui/main_window/main_window_opener.h"
#include "app/ui/main_window/x11_startup_notification.h"
#include "app/ui/settings_window/workflow_names_client.h"
#include "basics/app_updating/app_update_manager.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "basics/opening/opening.h"
#include "basics/view_extensions/accessible_item_views.h"
#include "basics/view_extensions/button_actions.h"
#include "basics/view_extensions/popup_focus.h"
#include "basics/view_extensions/accessible_text.h"
#include "basics/view_extensions/unshown_changes.h"
#include "basics/view_extensions/window_roles.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/keychain/libsecret_keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/recognition/recognition_keychain_store.h"
#include "platform/workflows/shortcuts_list_fetcher.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <functional>

namespace tunestead {

namespace {

QCoro::Task<void> waitForKeychain(std::shared_ptr<KeychainStore> store)
{
    co_await store->ready();
}

QCoro::Task<void> contactTheAuthor()
{
    if (const auto diagnostics = DiagnosticsManager::shared())
        co_await diagnostics->shareDiagnosticReport();
}

/// The Channels tab with the live services and the settings page of each channel type.
QWidget *makeMainWindowContent(QPointer<SceneWindows> windows, const QString &unreachable, QWidget *window)
{
    MainWindowContent::Environment environment {
        .tab = {
            .recognition = RecognitionSwitch::of(MusicRecognitionService::shared()),
            .openSettings = [] { MainWindowOpener::shared().showSettings(); },
            .pageFactory = channelSettingsPageFactory(),
        },
        .openWindow =
            [windows](const QString &identifier) {
                if (windows)
                    windows->openWindow(identifier);
            },
        .observeUpdateAvailable =
            [](QObject *context, std::function<void(bool)> changed) {
                if (AppUpdateManager *updates = AppUpdateManager::shared())
                    QObject::connect(updates, &AppUpdateManager::isAppUpdateAvailableChanged, context, changed);
            },
        .opener = nullptr,
        .sharedKeys = nullptr,
        .clock = nullptr,
        .keychain = dependency<ChannelKeychainStore>(),
    };
    auto *content = new MainWindowContent(std::move(environment), ChannelsTabFeature(), window);
    content->setUnreachable(unreachable);
    return content;
}

} // namespace

Main::Main(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Before any window exists: a screen reader announces each as a window or dialog.
    installWindowRoles();
    installUnshownChangeFilter();
    accessible_text::installForQtTextFields();
    installForQtItemViews();
    installClickingButtonActions();
    installPopupFocusFilter();
    provideServices();

    auto environment = MainDelegate::Environment::live();
    environment.isHidden = m_options.isHidden;
    // The tray comes and goes with the panel; asked each time it matters.
    environment.hasSystemTray = [self = QPointer<Main>(this)] {
        return self && self->m_menuBarExtra && self->m_menuBarExtra->hasTray();
    };
    environment.keychainReady = [store = m_keychain] { return waitForKeychain(store); };
    environment.launchShowsNoWindow = [startupId = m_options.startupId] {
        if (!startupId.isEmpty() && QGuiApplication::platformName() == u"xcb")
            x11::takeStartupId(nullptr, startupId, false);
    };
    m_appDelegate = new MainDelegate(std::move(environment), this);

    m_appUpdater = AppUpdateManager::shared();
    if (!m_appUpdater)
        m_appUpdater = new AppUpdateManager(this);

    m_musicRecognition = &MusicRecognitionService::shared();

    const QPointer<MainDelegate> delegate(m_appDelegate);
    const QPointer<SceneWindows> windows(m_windows);
    // The one store of the tray menu's feature, for the life of the process.
    m_menuBarStore = new Store<MenuBarFeature>(MenuBarFeature::State {}, MenuBarFeature {}, this);
    m_menuBarExtra = new MenuBarExtra(*m_musicRecognition, Settings::inMemory(),
        MenuBarMenu::Environment::live(m_menuBarStore),
        {
            .startListening =
                [delegate] {
                    if (delegate)
                        delegate->startListening();
                },
            .stopListening = [] { MusicRecognitionService::shared().stop(); },
            .showSettings = [] { MainWindowOpener::shared().showSettings(); },
            .showWindow = [] { MainWindowOpener::shared().show(); },
            .quit = [] { QCoreApplication::quit(); },
        },
        &MainWindowOpener::shared(),
        {
            .openWindow =
                [windows](const QString &identifier) {
                    if (windows)
                        windows->openWindow(identifier);
                },
            .openSettings =
                [windows] {
                    if (windows)
                        windows->showSettings();
                },
        },
        std::nullopt, this);
    m_menuBarExtra->content().setReachable(m_options.unreachable.isEmpty());
    connect(m_menuBarExtra, &MenuBarExtra::hasTrayChanged, m_appDelegate, &MainDelegate::systemTrayChanged);
    const QPointer<MenuBarExtra> extra(m_menuBarExtra);
    m_windows->setOpenMenu([extra](QWidget *anchor) {
        if (extra)
            extra->icon().openMenuUnder(anchor);
    });
    m_menuBarExtra->show();
}

Main::~Main()
{
    MainWindowOpener::setActivationHold({});
    delete m_menuBarExtra;
    delete m_windows;
}

void Main::provideServices()
{
    // Every service copies what it needs when it is made, so each dependency is provided before
    // the first `shared()` below that reads it.

    // One keychain store for the whole process: it loads the keyring once, when made. The
    // channel types' clients capture it, so it comes before them.
    m_keychain = m_options.keychain ? m_options.keychain : std::make_shared<LibsecretKeychainStore>();
    provideDependency<ChannelKeychainStore>(m_keychain);
    provideDependency<RecognitionKeychainStore>(m_keychain);
    // The first read may wait on the keyring's unlock prompt, and so do an unlock the user asked
    // for, a save and a sign-in: no window of ours goes over it.
    MainWindowOpener::setActivationHold([keychain = std::weak_ptr<KeychainStore>(m_keychain)] {
        const std::shared_ptr<KeychainStore> store = keychain.lock();
        return (store && (store->status() == KeychainStatus::Loading || store->mayShowPrompt()))
            || KeyringStatusNotice::isUnlocking();
    });
    provideDependency<InstalledChannelKinds>(builtInChannelKinds());
    // The settings' workflow pickers list the workflows the runner can run.
    provideDependency<WorkflowNamesClient>({ .fetchWorkflowNames = &ShortcutsListFetcher::fetchWorkflowNames });

    m_windows = new SceneWindows(Settings::inMemory(),
        {
            .contactAuthor = &contactTheAuthor,
            .checkForUpdates = [] { dependency<AppUpdateFront>().checkForUpdates(); },
            .quit = [] { QCoreApplication::quit(); },
            .openLink = [](const QString &address) { Opening::openURL(address); },
            .mainWindowContent = {},
            .openMenu = {},
        });
    const QPointer<SceneWindows> windows(m_windows);
    // Set after construction: the content's open-window action needs the windows.
    m_windows->setMainWindowContent([windows, unreachable = m_options.unreachable](QWidget *window) {
        return makeMainWindowContent(windows, unreachable, window);
    });
    provideDependency<AppWindows>(m_windows->client());
    // What the tray icon hands over when it comes on screen, here from the start so that a
    // launch without a tray can open windows as well.
    MainWindowOpener &opener = MainWindowOpener::shared();
    opener.openWindow = [windows](const QString &identifier) {
        if (windows)
            windows->openWindow(identifier);
    };
    opener.openSettings = [windows] {
        if (windows)
            windows->showSettings();
    };
    provideDependency<PostDialogClient>(
        { .showActivityPub = [](TrackWithContext track) { ActivityPubPostDialog::show(track); },
            .showBluesky = [](TrackWithContext track) { BlueskyPostDialog::show(track); } });
    provideDependency<RecognitionWindowOpener>({ .showSettings = [] { MainWindowOpener::shared().showSettings(); } });

    // Prompts about channels that need the user reach them as desktop notifications.
    const auto notify = [](QString title, QString body) {
        return NotificationService::shared().postNotification(std::move(title), std::move(body));
    };
    // A channel that needs the user opens on its page in the main window.
    const auto showChannel = [](ChannelInstanceID instanceID) {
        Settings::inMemory().setValue(PublishingService::selectedChannel(), std::optional<QString>(instanceID.rawValue));
        MainWindowOpener::shared().show();
    };
    provideDependency<EnrichmentPrompts>({ .postUserNotification = notify, .showChannel = showChannel });
    provideDependency<PublishingPrompts>(
        { .postUserNotification = notify, .showMainWindow = [] { MainWindowOpener::shared().show(); } });

    // The shared services, made now over everything above.
    provideDependency<RecognitionChannelRegistry>(RecognitionWiring::channels(dependency<ChannelRegistry>()));
    provideDependency<RecognitionPublishing>(RecognitionWiring::publishing(PublishingService::shared()));
    provideDependency<RecognitionBaselineQueue>(
        MusicKitBaselineEnrichmentService::recognitionBaselineQueue(MusicKitBaselineEnrichmentService::shared()));
    provideDependency<EnrichmentTrigger>(EnrichmentService::enrichmentTrigger(EnrichmentService::shared()));
}

void Main::launch()
{
    m_appDelegate->applicationWillFinishLaunching();
    m_appDelegate->applicationDidFinishLaunching();
    // Every quit reaches the application object as a quit event; it starts the termination instead.
    qApp->installEventFilter(this);
    // An exit that bypassed the quit event still says "will terminate", if too late to wait for.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (!m_terminated) {
            m_terminated = true;
            m_appDelegate->applicationWillTerminate();
        }
    });
    // Without a tray, closing the last window is the way out; once one has come, the program
    // stays reachable there.
    connect(qApp, &QApplication::lastWindowClosed, this, [this] {
        if (!m_menuBarExtra->hasTray())
            QCoreApplication::quit();
    });
}

bool Main::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit) {
        terminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Publishing gives the writes under way their chance to be answered, and still puts back those
// cut short, before the process ends.
static_assert(PublishingService::stopGrace < Main::terminationGrace);

void Main::terminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    m_appDelegate->applicationWillTerminate();
    // The delegate does not wait for the stops. The process does, briefly: a write whose request
    // has left may still be answered, and entries of deliveries cut short go back to pending
    // uncounted, where the next launch would count them as attempts.
    spawn(exitOnceStopped(), QStringLiteral("Main.termination"));
    QTimer::singleShot(terminationGrace, this, &Main::exitProcess);
}

QCoro::Task<void> Main::exitOnceStopped()
{
    const QPointer<Main> self(this);
    const std::shared_ptr<PublishingService> publishing = PublishingService::shared();
    co_await publishing->waitUntilStopped();
    if (self)
        self->exitProcess();
}

void Main::exitProcess()
{
    if (m_exiting)
        return;
    m_exiting = true;
    QCoreApplication::exit(0);
}

namespace {

/// Runs `handle` while the opener holds a later launch's token, so that a window `handle` brings
/// up takes the focus with it; the token serves that launch only.
void withActivationToken(const QString &activationToken, const std::function<void()> &handle)
{
    MainWindowOpener &opener = MainWindowOpener::shared();
    opener.setActivationToken(activationToken);
    // A launch without a startup id (from a terminal) is the user's action all the same.
    if (activationToken.isEmpty())
        opener.setUserActionTime(0);
    handle();
    opener.clearUserActionTime();
    // No window took it (the link showed nothing): the launch's startup sequence ends here, so
    // its launcher stops showing it as starting. Under Wayland an unused token needs nothing.
    const QByteArray unused = opener.activationToken().toLatin1();
    opener.setActivationToken(QString());
    if (!unused.isEmpty() && QGuiApplication::platformName() == u"xcb")
        x11::takeStartupId(nullptr, unused, false);
}

} // namespace

void Main::open(const QList<QUrl> &urls, const QString &activationToken)
{
    withActivationToken(activationToken, [this, &urls] { m_appDelegate->applicationOpenURLs(urls); });
}

void Main::reopen(const QString &activationToken)
{
    withActivationToken(activationToken, [this] { m_appDelegate->applicationShouldHandleReopen(); });
}

} // namespace tunestead

#include "moc_main.cpp"
