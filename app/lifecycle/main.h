#pragma once

#include "app/ui/menu_bar/menu_bar_feature.h"
#include "kit/state/store.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

namespace tunestead {

class AppUpdateManager;
class KeychainStore;
class MainDelegate;
class MenuBarExtra;
class MusicRecognitionService;
class SceneWindows;

/// The application: what must exist once per process before any window or launch callback.
/// Building it hands the shared services to the dependency container (the one keychain store,
/// the channel types, the windows, the prompts, and the neighbours the recognition loop reaches),
/// each before the first service that copies it is made; then it makes
/// the delegate, takes or creates the software-update front, creates the recognition service
/// and puts the tray icon up. Application thread only; one instance per process.
///
/// Every quit of the application (the tray's Quit, the last window closed without a tray, a
/// quit signal, the session manager's end of the session) runs the termination path: "will
/// terminate", then the process ends once publishing has put back the deliveries it cut short,
/// or after `terminationGrace` at the latest, with status 0.
class Main : public QObject
{
    Q_OBJECT

public:
    static constexpr auto terminationGrace = std::chrono::seconds(3);

    struct Options
    {
        /// Launched by the autostart entry: no window opens by itself.
        bool isHidden = false;
        /// The keychain store of the whole process; the Secret Service when null.
        std::shared_ptr<KeychainStore> keychain;
        /// The launch's startup-notification id (DESKTOP_STARTUP_ID) on X11: when the launch
        /// brings up no window, its startup sequence is ended here.
        QByteArray startupId;
        /// Why later launches cannot reach this instance (it has no socket); empty when they can.
        /// The tray's menu and the main window say it as long as the program runs.
        QString unreachable;
    };

    explicit Main(Options options, QObject *parent = nullptr);
    ~Main() override;

    /// The launch callbacks, in order; "will terminate" follows when the application quits.
    void launch();
    /// URLs of the application's scheme, handed over at launch or by a later launch;
    /// `activationToken`: the later launch's, with which a window it brings up takes the focus.
    void open(const QList<QUrl> &urls, const QString &activationToken = {});
    /// A later launch without a URL, with its activation token (empty when it had none).
    void reopen(const QString &activationToken = {});

    MainDelegate &appDelegate() const { return *m_appDelegate; }
    SceneWindows &windows() const { return *m_windows; }
    MenuBarExtra &menuBarExtra() const { return *m_menuBarExtra; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void provideServices();
    void terminate();
    QCoro::Task<void> exitOnceStopped();
    void exitProcess();

    Options m_options;
    std::shared_ptr<KeychainStore> m_keychain;
    SceneWindows *m_windows = nullptr;
    MainDelegate *m_appDelegate = nullptr;
    AppUpdateManager *m_appUpdater = nullptr;
    MusicRecognitionService *m_musicRecognition = nullptr;
    Store<MenuBarFeature> *m_menuBarStore = nullptr;
    MenuBarExtra *m_menuBarExtra = nullptr;
    bool m_terminated = false;
    bool m_exiting = false;
};

} // namespace tunestead
