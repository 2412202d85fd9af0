#pragma once

#include "app/ui/menu_bar/menu_bar_feature.h"
#include "app/ui/menu_bar/track_menu_content.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/state/store.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace tunestead {

class ChannelConfigurationState;
class NotificationCenter;
class Settings;
class TrackActionStores;

/// The tray menu: the listening switch, a hint when the recognition service lacks its
/// credentials, the ten most recent listens with a submenu each ("No recent tracks" without
/// any), and the entries for the settings window, the main window and quitting.
///
/// It asks its store for a load whenever it is about to open and for a refresh on every
/// "trackRecognized", "trackPublished", "channelPublicationStored" and "trackEnriched"
/// notification and every 20 seconds on its clock. It is rebuilt when the listens, the
/// recognition status or the channel configuration change; a cover that arrives goes on its row.
class MenuBarMenu : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds fallbackRefreshInterval { 20 };

    struct Commands
    {
        std::function<void()> startListening;
        std::function<void()> stopListening;
        std::function<void()> showSettings;
        std::function<void()> showWindow;
        std::function<void()> quit;
    };

    struct Environment
    {
        /// The application's one store of the feature; must outlive the menu.
        Store<MenuBarFeature> *store = nullptr;
        /// The user defaults ("lbCompatible1DisplayName").
        Settings *settings = nullptr;
        NotificationCenter *notifications = nullptr;
        std::shared_ptr<Clock> clock;
        /// The channels' action groups for a listen.
        std::function<QList<TrackMenuContent::ChannelActions>(const TrackWithContext &)> channelActions;
        /// What the recognition service still needs before it can recognize anything; none
        /// when it has everything.
        std::function<std::optional<QString>()> recognitionSetupHint;
        /// Raised when channels are enabled, disabled or configured; may be null.
        ChannelConfigurationState *configuration = nullptr;
        /// Starts the immediate look-up of a track on one service.
        std::function<void(QUuid trackID, ChannelType channel)> findTrack;
        /// A cover for the title rows, decoded; may be empty (every row shows the note symbol).
        std::function<QCoro::Task<QImage>(QUrl)> loadArtwork;

        /// The live services: the container's registry and enrichment, the standard settings,
        /// the default notification centre, a live clock and covers through the downloader.
        static Environment live(Store<MenuBarFeature> *store);
    };

    MenuBarMenu(Environment environment, Commands commands, QObject *parent = nullptr);
    ~MenuBarMenu() override;

    QMenu *menu() const { return m_menu.get(); }
    QAction *listeningSwitch() const { return m_listeningSwitch; }

    /// What the recognition service reports; the switch follows it.
    void setRecognitionStatus(bool isListening, bool isRecognitionDegraded);

    /// "Restarting listening…", "Stop listening" or "Start listening".
    static QString listeningSwitchText(bool isRecognitionDegraded, bool isListening);
    /// The settings entry of a Linux desktop's menus.
    static QString settingsText() { return QStringLiteral("Settings…"); }

    /// The covers kept for the listed rows, by address, at the size a row draws them; null
    /// while one loads or when none came.
    const QHash<QUrl, QIcon> &covers() const { return m_artwork; }
    /// The size a row's icon is drawn at (device-independent pixels), the one covers are kept at.
    QSize coverSize() const;

private:
    void rebuild();
    void rebuildIfTracksChanged();
    void addTracks();
    void addFooter();
    void toggleListening();
    void requestArtwork(const QUrl &url);
    void showCover(const QUrl &url, const QImage &cover);

    Environment m_environment;
    Commands m_commands;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<TrackActionStores> m_buttons;
    CancellationSource m_timer;
    QAction *m_listeningSwitch = nullptr;
    /// The rows' submenus, in the order of the first entries of `m_shownTracks`.
    QList<QPointer<QMenu>> m_trackMenus;
    QList<TrackWithContext> m_shownTracks;
    /// Only the listed rows' covers: a decoded full-size cover costs megabytes.
    QHash<QUrl, QIcon> m_artwork;
    bool m_isListening = false;
    bool m_isRecognitionDegraded = false;
    /// What the switch does when chosen: what its text said when the menu was drawn.
    bool m_switchStops = false;
};

} // namespace tunestead
