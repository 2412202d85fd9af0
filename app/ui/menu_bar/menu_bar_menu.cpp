#include "app/ui/menu_bar/menu_bar_menu.h"

#include "app/channels/channel_configuration_state.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/web_service/enrichment_trigger.h"
#include "app/services/artwork_downloader.h"
#include "app/ui/menu_bar/track_action_stores.h"
#include "app/ui/menu_bar/track_menu_item.h"
#include "basics/app_details/app_details.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/settings/settings.h"
#include "platform/recognition/recognition_keychain_store.h"
#include "platform/recognition/sample_identifier.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QSet>
#include <QStyle>

namespace tunestead {

namespace {

using MenuStore = Store<MenuBarFeature>;

QCoro::Task<void> refreshEvery(std::shared_ptr<Clock> clock, QPointer<MenuStore> store, CancellationToken token)
{
    while (true) {
        const bool elapsed = co_await clock->sleep(MenuBarMenu::fallbackRefreshInterval, token);
        if (!elapsed || !store)
            co_return;
        store->send(MenuBarFeature::Refresh {});
    }
}

QCoro::Task<QImage> downloadArtwork(std::shared_ptr<ArtworkDownloader> downloader, QUrl url)
{
    const ArtworkImage image = co_await downloader->download(url);
    co_return QImage::fromData(image.data, image.format.constData());
}

QCoro::Task<void> loadArtworkInto(
    std::function<QCoro::Task<QImage>(QUrl)> load, QUrl url, std::function<void(QUrl, QImage)> deliver)
{
    QImage cover;
    try {
        cover = co_await load(url);
    } catch (const std::exception &) {
        // The note symbol stays; the title row needs no cover.
    }
    if (!cover.isNull())
        deliver(url, std::move(cover));
}

// The trigger is kept in the frame: the container hands out a copy that would die first.
QCoro::Task<void> findTrackNow(EnrichmentTrigger trigger, QUuid trackID, ChannelType channel)
{
    co_await trigger.enrichImmediately(trackID, channel);
}

} // namespace

MenuBarMenu::Environment MenuBarMenu::Environment::live(Store<MenuBarFeature> *store)
{
    const auto downloader = std::make_shared<ArtworkDownloader>(std::make_shared<LiveClock>());
    return {
        .store = store,
        .settings = &Settings::standard(),
        .notifications = &NotificationCenter::defaultCenter(),
        .clock = std::make_shared<LiveClock>(),
        .channelActions
        = [](const TrackWithContext &track) { return ChannelTrackActionProvider::channelActions(track); },
        .recognitionSetupHint =
            [] {
                const std::shared_ptr<KeychainStore> keychain = dependency<RecognitionKeychainStore>();
                return SampleIdentifier::missingSetup(Settings::standard(), *keychain);
            },
        .configuration = dependency<ChannelConfigurationStateKey>(),
        .findTrack =
            [](QUuid trackID, ChannelType channel) {
                spawn(findTrackNow(dependency<EnrichmentTrigger>(), trackID, channel),
                    QStringLiteral("MenuBarMenu.findTrack"));
            },
        .loadArtwork = [downloader](QUrl url) { return downloadArtwork(downloader, std::move(url)); },
    };
}

MenuBarMenu::MenuBarMenu(Environment environment, Commands commands, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_commands(std::move(commands))
    , m_menu(std::make_unique<QMenu>())
    , m_buttons(std::make_unique<TrackActionStores>())
{
    const QPointer<MenuStore> store(m_environment.store);
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this, store] {
        rebuild();
        if (store)
            store->send(MenuBarFeature::LoadRecentTracks {});
    });
    if (store)
        connect(store, &StoreBase::changed, this, &MenuBarMenu::rebuildIfTracksChanged);
    if (m_environment.configuration) {
        connect(m_environment.configuration, &ChannelConfigurationState::configurationVersionChanged, this,
            &MenuBarMenu::rebuild);
    }
    if (m_environment.notifications) {
        for (const QString &name : { NotificationName::trackRecognized(), NotificationName::trackPublished(),
                 NotificationName::channelPublicationStored(), NotificationName::trackEnriched() }) {
            m_environment.notifications->addObserver(name, this, [store](const Notification &) {
                if (store)
                    store->send(MenuBarFeature::Refresh {});
            });
        }
    }
    if (m_environment.clock)
        spawn(refreshEvery(m_environment.clock, store, m_timer.token()), QStringLiteral("MenuBarMenu.refresh"));
    rebuild();
}

MenuBarMenu::~MenuBarMenu()
{
    m_timer.cancel();
    if (m_environment.notifications)
        m_environment.notifications->removeObservers(this);
}

QString MenuBarMenu::listeningSwitchText(bool isRecognitionDegraded, bool isListening)
{
    if (isRecognitionDegraded)
        return QStringLiteral("Restarting listening…");
    return isListening ? QStringLiteral("Stop listening") : QStringLiteral("Start listening");
}

void MenuBarMenu::setRecognitionStatus(bool isListening, bool isRecognitionDegraded)
{
    if (isListening == m_isListening && isRecognitionDegraded == m_isRecognitionDegraded)
        return;
    m_isListening = isListening;
    m_isRecognitionDegraded = isRecognitionDegraded;
    rebuild();
}

void MenuBarMenu::rebuildIfTracksChanged()
{
    // A reload that brings the same listens leaves the menu as it is.
    if (m_environment.store && m_environment.store->state().recentTracks != m_shownTracks)
        rebuild();
}

void MenuBarMenu::rebuild()
{
    m_menu->clear();
    // The rows' submenus are the menu's children, which clear() keeps; later, since one of
    // them may be the sender of what led here.
    for (const QPointer<QMenu> &row : std::as_const(m_trackMenus)) {
        if (row)
            row->deleteLater();
    }
    m_trackMenus.clear();
    m_buttons->beginBuild();

    // While recognition restarts itself the status says so, and the user can still stop it.
    if (m_isRecognitionDegraded)
        m_menu->addAction(listeningSwitchText(true, m_isListening))->setEnabled(false);
    m_switchStops = m_isListening;
    // No entry shows a shortcut: a tray host draws it, but the keys never reach the program, neither
    // while the host's menu is open nor from the program's windows.
    m_listeningSwitch = m_menu->addAction(listeningSwitchText(false, m_isListening));
    connect(m_listeningSwitch, &QAction::triggered, this, &MenuBarMenu::toggleListening);
    if (m_environment.recognitionSetupHint) {
        if (const std::optional<QString> hint = m_environment.recognitionSetupHint()) {
            QAction *setUp = m_menu->addAction(*hint);
            connect(setUp, &QAction::triggered, this, [this] {
                if (m_commands.showSettings)
                    m_commands.showSettings();
            });
        }
    }
    m_menu->addSeparator();
    addTracks();
    m_menu->addSeparator();
    addFooter();

    m_buttons->endBuild();
}

void MenuBarMenu::addTracks()
{
    m_shownTracks = m_environment.store ? m_environment.store->state().recentTracks : QList<TrackWithContext> {};
    if (m_shownTracks.isEmpty()) {
        m_menu->addAction(QStringLiteral("No recent tracks"))->setEnabled(false);
        return;
    }
    m_menu->addSection(QStringLiteral("Recent Tracks"));
    TrackMenuItem::Environment item {
        .store = m_environment.store,
        .buttons = m_buttons.get(),
        .findTrack = m_environment.findTrack,
        .lbCompatibleDisplayName = m_environment.settings
            ? m_environment.settings->value(LegacyChannelSettings::lbCompatible1DisplayName())
            : QString(),
        .artwork = {},
    };
    QSet<QUrl> listedCovers;
    for (const TrackWithContext &track : m_shownTracks.mid(0, MenuBarFeature::recentTrackLimit)) {
        const QList<TrackMenuContent::ChannelActions> groups = m_environment.channelActions
            ? m_environment.channelActions(track)
            : QList<TrackMenuContent::ChannelActions> {};
        item.artwork = {};
        if (const std::optional<QUrl> artworkURL = track.track.artworkURL) {
            listedCovers.insert(*artworkURL);
            item.artwork = m_artwork.value(*artworkURL);
            requestArtwork(*artworkURL);
        }
        QMenu *row = TrackMenuItem::make(track, groups, item, m_menu.get());
        m_trackMenus.append(row);
        m_menu->addMenu(row);
    }
    // The covers of listens that left the list go with them.
    m_artwork.removeIf(
        [&listedCovers](QHash<QUrl, QIcon>::iterator entry) { return !listedCovers.contains(entry.key()); });
}

void MenuBarMenu::addFooter()
{
    QAction *settings = m_menu->addAction(settingsText());
    connect(settings, &QAction::triggered, this, [this] {
        if (m_commands.showSettings)
            m_commands.showSettings();
    });
    QAction *showWindow = m_menu->addAction(QStringLiteral("Show window"));
    connect(showWindow, &QAction::triggered, this, [this] {
        if (m_commands.showWindow)
            m_commands.showWindow();
    });
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Quit ") + AppDetails::name());
    connect(quit, &QAction::triggered, this, [this] {
        if (m_commands.quit)
            m_commands.quit();
    });
}

void MenuBarMenu::toggleListening()
{
    if (m_switchStops) {
        if (m_commands.stopListening)
            m_commands.stopListening();
    } else if (m_commands.startListening) {
        m_commands.startListening();
    }
}

QSize MenuBarMenu::coverSize() const
{
    const int side = m_menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_menu.get());
    return QSize(side, side);
}

void MenuBarMenu::requestArtwork(const QUrl &url)
{
    if (!m_environment.loadArtwork || m_artwork.contains(url))
        return;
    m_artwork.insert(url, QIcon()); // asked for once
    const QPointer<MenuBarMenu> self(this);
    spawn(loadArtworkInto(m_environment.loadArtwork, url,
              [self](QUrl loaded, QImage cover) {
                  // Queued: a cover that is at hand at once arrives after the row it belongs to.
                  QMetaObject::invokeMethod(
                      self,
                      [self, loaded, cover] {
                          if (self)
                              self->showCover(loaded, cover);
                      },
                      Qt::QueuedConnection);
              }),
        QStringLiteral("MenuBarMenu.artwork"));
}

void MenuBarMenu::showCover(const QUrl &url, const QImage &cover)
{
    // A listen that left the list while its cover loaded keeps nothing.
    if (!m_artwork.contains(url))
        return;
    // Only the drawn size is kept, not the decoded original. Scaled as an image: QIcon::pixmap()
    // would leave a copy of every cover in Qt's global pixmap cache.
    const qreal ratio = m_menu->devicePixelRatio();
    const QSize drawn = coverSize() * ratio;
    QImage small = cover.width() > drawn.width() || cover.height() > drawn.height()
        ? cover.scaled(drawn, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : cover;
    small.setDevicePixelRatio(ratio);
    const QIcon scaled(QPixmap::fromImage(std::move(small)));
    m_artwork.insert(url, scaled);
    // The rows stay as they are, so an open submenu stays open.
    for (qsizetype i = 0; i < m_trackMenus.size() && i < m_shownTracks.size(); ++i) {
        if (m_trackMenus.at(i) && m_shownTracks.at(i).track.artworkURL == url)
            m_trackMenus.at(i)->setIcon(scaled);
    }
}

} // namespace tunestead

#include "moc_menu_bar_menu.cpp"
