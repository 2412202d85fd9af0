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
#include <QStringList>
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
class KeychainStore;
class NotificationCenter;
class Settings;
class TimeZoneWatcher;
class TrackActionStores;

/// The tray menu: the listening switch, a line while no audio server answers, a hint when the
/// recognition service lacks its credentials, the ten most recent listens with a submenu each
/// ("No recent tracks" without any), and the entries for the settings window, the main window
/// and quitting.
///
/// It asks its store for a load whenever it is about to open and for a refresh on every
/// "trackRecognized", "trackPublished", "channelPublicationStored" and "trackEnriched"
/// notification and every 20 seconds on its clock. It reads the listens' channel groups again
/// whenever what they are read from changes: the configuration counter, the end of the
/// registry's first load and every change of the channels' keychain (its first load, an unlock).
/// It changes only where what it shows changes
/// (the listens, a listen's state, the recognition status, the hint, the channel configuration),
/// and its entries stay the same QActions while they stand, so a panel that draws the menu
/// from its exported copy keeps its entries; a cover that arrives goes on its row.
class MenuBarMenu : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds fallbackRefreshInterval { 20 };
    /// The longest the rows are held back while the menu is open: a panel that never says it
    /// closed its menu has it counted closed after that.
    static constexpr std::chrono::seconds rowHoldLimit { 60 };
    /// How long `whenLoaded` waits for a load that brings nothing (the store could not be read).
    static constexpr std::chrono::seconds firstLoadWait { 2 };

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
        /// Returns once the channel registry's first load has ended: until then the old
        /// `enabledChannels` setting stands in for its instances. May be null.
        std::function<QCoro::Task<void>()> channelsLoaded;
        /// Where the channels' credentials are read from, followed as it loads and changes; may
        /// be null. The program's one keyring: the recognition credentials are read there too,
        /// and the menu asks it to unlock when something waits for that.
        std::shared_ptr<KeychainStore> channelKeychain;
        /// Whether the recognition credentials wait for that keyring to be unlocked; may be null.
        std::function<bool()> recognitionWaitsForKeyring;
        /// The channels whose listens wait for that keyring, by name; may be null.
        std::function<QStringList()> channelsWaitingForKeyring;
        /// Starts the immediate look-up of a track on one service.
        std::function<void(QUuid trackID, ChannelType channel)> findTrack;
        /// A cover for the title rows, decoded; may be empty (every row shows the note symbol).
        std::function<QCoro::Task<QImage>(QUrl)> loadArtwork;
        /// Tells of a change of the time zone, after which every row shows its times anew; may
        /// be null.
        TimeZoneWatcher *timeZone = nullptr;

        /// The live services: the container's registry and enrichment, the standard settings,
        /// the default notification centre, a live clock and covers through the downloader.
        static Environment live(Store<MenuBarFeature> *store);
    };

    MenuBarMenu(Environment environment, Commands commands, QObject *parent = nullptr);
    ~MenuBarMenu() override;

    QMenu *menu() const { return m_menu.get(); }
    QAction *listeningSwitch() const { return m_listeningSwitch; }

    /// Loads the listens now and runs `ready` once they are in the menu, or `firstLoadWait` later
    /// at the latest; at once without a store. A panel that reads the menu from then on finds them.
    void whenLoaded(std::function<void()> ready);

    /// What the recognition service reports; the switch follows it. While listening finds no
    /// audio server, a line under the switch says so.
    void setRecognitionStatus(bool isListening, bool isRecognitionDegraded, bool isAudioServerMissing = false);
    /// Why recognition cannot reach its service (a proxy that refuses, say): while listening, a
    /// line under the switch says so; none hides it.
    void setRecognitionServiceProblem(const std::optional<QString> &problem);
    /// While later launches cannot hand this instance their links or reopens (it has no socket),
    /// the menu's first line says so.
    void setReachable(bool reachable);

    /// The entry that asks the locked keyring to unlock, naming what waits for it: "Unlock the
    /// keyring to use your recognition credentials…", "… to send the listens waiting for
    /// ListenBrainz…" or both.
    static QString unlockKeyringText(bool recognitionWaits, const QStringList &channelsWaiting);

    /// "Later launches cannot reach Tunestead".
    static QString unreachableText();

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
    struct Row
    {
        TrackWithContext track;
        QPointer<QMenu> menu;
    };

    QAction *addEntry(const QString &text, std::function<void()> Commands::*command);
    /// Puts the entries that are shown now into the menu, in order, leaving the others out.
    void arrange();
    void updateHint();
    void unlockKeyring();
    static QCoro::Task<void> askToUnlock(std::shared_ptr<KeychainStore> keychain, QPointer<MenuBarMenu> menu);
    /// The rows of the listens in the store; `rebuildAll` fills every row again.
    void updateRows(bool rebuildAll);
    /// Applies the rows held back while the menu was open.
    void releaseRows();
    bool holdHasExpired() const;
    void toggleListening();
    void requestArtwork(const QUrl &url);
    void showCover(const QUrl &url, const QImage &cover);
    void runWhenLoaded();
    /// Reads the hint and every row's channel groups again.
    void channelsChanged();
    void followChannelSources();

    Environment m_environment;
    Commands m_commands;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<TrackActionStores> m_buttons;
    CancellationSource m_timer;
    QAction *m_unreachableLine = nullptr;
    QAction *m_degradedLine = nullptr;
    QAction *m_listeningSwitch = nullptr;
    QAction *m_audioServerLine = nullptr;
    QAction *m_serviceProblemLine = nullptr;
    QAction *m_hintEntry = nullptr;
    QAction *m_unlockEntry = nullptr;
    QAction *m_topSeparator = nullptr;
    QAction *m_emptyLine = nullptr;
    QAction *m_heading = nullptr;
    QAction *m_bottomSeparator = nullptr;
    QList<QAction *> m_footer;
    /// The rows, in the order of the first entries of the store's listens.
    QList<Row> m_rows;
    bool m_showsHint = false;
    bool m_showsUnlock = false;
    /// Between the menu's `aboutToShow` and `aboutToHide` (a panel's "opened" and "closed").
    bool m_isOpen = false;
    /// The load the last opening asked for: its listens show, later ones wait for the close.
    int m_openingLoad = 0;
    /// Since when rows that come, go or move are held back, on the menu's clock.
    std::optional<Duration> m_heldSince;
    bool m_heldRebuild = false;
    /// While the keyring's own prompt is open for an unlock this menu asked.
    bool m_unlocking = false;
    /// Only the listed rows' covers: a decoded full-size cover costs megabytes.
    QHash<QUrl, QIcon> m_artwork;
    bool m_isListening = false;
    bool m_isRecognitionDegraded = false;
    bool m_isAudioServerMissing = false;
    bool m_showsServiceProblem = false;
    bool m_isReachable = true;
    /// What the switch does when chosen: what its text said when the menu was drawn.
    bool m_switchStops = false;
    std::function<void()> m_whenLoaded;
    /// The number of the load `m_whenLoaded` waits for.
    int m_awaitedLoad = 0;
};

} // namespace tunestead
