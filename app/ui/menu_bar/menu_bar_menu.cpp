#include "app/ui/menu_bar/menu_bar_menu.h"

#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/channel_registry.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/publishing_service.h"
#include "app/channels/web_service/enrichment_trigger.h"
#include "app/music_recognition/music_recognition_service.h"
#include "app/services/artwork_downloader.h"
#include "app/ui/keyring_status_notice.h"
#include "app/ui/local_time_text.h"
#include "app/ui/menu_bar/track_action_stores.h"
#include "app/ui/menu_bar/track_menu_item.h"
#include "basics/app_details/app_details.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/keychain/keychain_store.h"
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

QCoro::Task<void> refreshEvery(std::shared_ptr<Clock> clock, std::function<void()> tick, CancellationToken token)
{
    while (true) {
        const bool elapsed = co_await clock->sleep(MenuBarMenu::fallbackRefreshInterval, token);
        if (!elapsed)
            co_return;
        tick();
    }
}

QCoro::Task<void> runAfterFirstLoadWait(
    std::shared_ptr<Clock> clock, std::function<void()> run, CancellationToken token)
{
    // A plain local: GCC 12 miscompiles a co_await nested in a condition (docs/coroutines.md).
    const bool elapsed = co_await clock->sleep(MenuBarMenu::firstLoadWait, token);
    if (elapsed)
        run();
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

// The registry is kept in the frame, as the trigger below.
QCoro::Task<void> registryLoaded(ChannelRegistry registry)
{
    co_await registry.waitUntilReady();
}

QCoro::Task<void> whenChannelsLoad(
    std::function<QCoro::Task<void>()> channelsLoaded, QPointer<MenuBarMenu> menu, std::function<void()> loaded)
{
    co_await channelsLoaded();
    if (menu)
        loaded();
}

QCoro::Task<void> followKeychain(std::shared_ptr<KeychainStore> keychain, QPointer<MenuBarMenu> menu,
    std::function<void()> changed, CancellationToken token)
{
    for (;;) {
        QCoro::Task<bool> waiting = keychain->changed(token);
        const bool came = co_await std::move(waiting);
        if (!came || !menu)
            co_return;
        changed();
    }
}

// The trigger is kept in the frame: the container hands out a copy that would die first.
QCoro::Task<void> findTrackNow(EnrichmentTrigger trigger, QUuid trackID, ChannelType channel)
{
    co_await trigger.enrichImmediately(trackID, channel);
}

} // namespace

QCoro::Task<void> MenuBarMenu::askToUnlock(std::shared_ptr<KeychainStore> keychain, QPointer<MenuBarMenu> menu)
{
    try {
        QCoro::Task<void> unlocking = keychain->unlock();
        co_await std::move(unlocking);
    } catch (const std::exception &) {
        // Still locked, or gone: the entry stays, and the store's own error says why elsewhere.
    }
    if (!menu)
        co_return;
    menu->m_unlocking = false;
    menu->updateHint();
}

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
        .channelsLoaded = [] { return registryLoaded(dependency<ChannelRegistry>()); },
        .channelKeychain = dependency<ChannelKeychainStore>(),
        .recognitionWaitsForKeyring =
            [] {
                const std::shared_ptr<KeychainStore> keychain = dependency<RecognitionKeychainStore>();
                return SampleIdentifier::credentialsWaitForUnlock(Settings::standard(), *keychain);
            },
        .channelsWaitingForKeyring = [] { return PublishingService::shared()->channelsWaitingForKeyring(); },
        .findTrack =
            [](QUuid trackID, ChannelType channel) {
                spawn(findTrackNow(dependency<EnrichmentTrigger>(), trackID, channel),
                    QStringLiteral("MenuBarMenu.findTrack"));
            },
        .loadArtwork = [downloader](QUrl url) { return downloadArtwork(downloader, std::move(url)); },
        .timeZone = &TimeZoneWatcher::shared(),
    };
}

MenuBarMenu::MenuBarMenu(Environment environment, Commands commands, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_commands(std::move(commands))
    , m_menu(std::make_unique<QMenu>())
    , m_buttons(std::make_unique<TrackActionStores>())
{
    QMenu *menu = m_menu.get();
    m_unreachableLine = new QAction(unreachableText(), menu);
    m_unreachableLine->setEnabled(false);
    // While recognition restarts itself the status says so, and the user can still stop it.
    m_degradedLine = new QAction(listeningSwitchText(true, false), menu);
    m_degradedLine->setEnabled(false);
    // No entry shows a shortcut: a tray host draws it, but the keys never reach the program, neither
    // while the host's menu is open nor from the program's windows.
    m_listeningSwitch = new QAction(listeningSwitchText(false, false), menu);
    connect(m_listeningSwitch, &QAction::triggered, this, &MenuBarMenu::toggleListening);
    m_audioServerLine = new QAction(MusicRecognitionService::audioServerMissingText(), menu);
    m_audioServerLine->setEnabled(false);
    m_serviceProblemLine = new QAction(menu);
    m_serviceProblemLine->setEnabled(false);
    m_hintEntry = addEntry(QString(), &Commands::showSettings);
    // The unlock itself, as the main window's button asks it: Settings would only show that button.
    m_unlockEntry = new QAction(menu);
    connect(m_unlockEntry, &QAction::triggered, this, &MenuBarMenu::unlockKeyring);
    m_topSeparator = new QAction(menu);
    m_topSeparator->setSeparator(true);
    m_emptyLine = new QAction(QStringLiteral("No recent tracks"), menu);
    m_emptyLine->setEnabled(false);
    m_heading = new QAction(QStringLiteral("Recent Tracks"), menu);
    m_heading->setSeparator(true);
    m_bottomSeparator = new QAction(menu);
    m_bottomSeparator->setSeparator(true);
    auto *footerSeparator = new QAction(menu);
    footerSeparator->setSeparator(true);
    m_footer = { addEntry(settingsText(), &Commands::showSettings),
        addEntry(QStringLiteral("Show window"), &Commands::showWindow), footerSeparator,
        addEntry(QStringLiteral("Quit ") + AppDetails::name(), &Commands::quit) };

    const QPointer<MenuStore> store(m_environment.store);
    connect(menu, &QMenu::aboutToShow, this, [this, store] {
        updateHint();
        arrange();
        m_isOpen = true;
        if (store) {
            // Numbered as it is sent, whether the store takes it now or later.
            m_openingLoad = store->state().loadsStarted + 1;
            store->send(MenuBarFeature::LoadRecentTracks {});
        }
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        m_isOpen = false;
        releaseRows();
    });
    if (store) {
        connect(store, &StoreBase::changed, this, [this, store] {
            updateRows(false);
            if (m_whenLoaded && store->state().shownLoad >= m_awaitedLoad)
                runWhenLoaded();
        });
    }
    if (m_environment.timeZone)
        connect(m_environment.timeZone, &TimeZoneWatcher::changed, this, [this] { updateRows(true); });
    if (m_environment.configuration) {
        connect(m_environment.configuration, &ChannelConfigurationState::configurationVersionChanged, this,
            &MenuBarMenu::channelsChanged);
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
        spawn(refreshEvery(
                  m_environment.clock,
                  [self = QPointer<MenuBarMenu>(this), store] {
                      // The hint too: a panel draws a menu that changes as it opens too small.
                      if (self) {
                          self->updateHint();
                          // A panel that never says its menu closed gets the rows all the same.
                          if (self->holdHasExpired()) {
                              self->m_isOpen = false;
                              self->releaseRows();
                          }
                      }
                      if (store)
                          store->send(MenuBarFeature::Refresh {});
                  },
                  m_timer.token()),
            QStringLiteral("MenuBarMenu.refresh"));
    updateHint();
    updateRows(true);
    followChannelSources();
}

MenuBarMenu::~MenuBarMenu()
{
    m_timer.cancel();
    if (m_environment.notifications)
        m_environment.notifications->removeObservers(this);
}

void MenuBarMenu::whenLoaded(std::function<void()> ready)
{
    MenuStore *store = m_environment.store;
    if (!store) {
        ready();
        return;
    }
    m_whenLoaded = std::move(ready);
    m_awaitedLoad = store->state().loadsStarted + 1;
    if (m_environment.clock) {
        // A store that cannot be read keeps the menu as it is; what waits goes on.
        spawn(runAfterFirstLoadWait(m_environment.clock,
                  [self = QPointer<MenuBarMenu>(this)] {
                      if (self)
                          self->runWhenLoaded();
                  },
                  m_timer.token()),
            QStringLiteral("MenuBarMenu.whenLoaded"));
    }
    store->send(MenuBarFeature::LoadRecentTracks {});
}

void MenuBarMenu::followChannelSources()
{
    // Both come after the menu is made; neither raises the configuration counter. Not spawned:
    // the registry may stay unloaded, and the keychain unchanged, as long as the program runs.
    const QPointer<MenuBarMenu> self(this);
    const auto reread = [self] {
        if (self)
            self->channelsChanged();
    };
    if (m_environment.channelsLoaded) {
        QCoro::Task<void> waiting = whenChannelsLoad(m_environment.channelsLoaded, self, reread);
        Q_UNUSED(waiting);
    }
    if (m_environment.channelKeychain) {
        QCoro::Task<void> following = followKeychain(m_environment.channelKeychain, self, reread, m_timer.token());
        Q_UNUSED(following);
    }
}

void MenuBarMenu::channelsChanged()
{
    updateHint();
    updateRows(true);
}

void MenuBarMenu::runWhenLoaded()
{
    if (const std::function<void()> ready = std::exchange(m_whenLoaded, {}))
        ready();
}

QAction *MenuBarMenu::addEntry(const QString &text, std::function<void()> Commands::*command)
{
    auto *entry = new QAction(text, m_menu.get());
    connect(entry, &QAction::triggered, this, [this, command] {
        if (m_commands.*command)
            (m_commands.*command)();
    });
    return entry;
}

QString MenuBarMenu::listeningSwitchText(bool isRecognitionDegraded, bool isListening)
{
    if (isRecognitionDegraded)
        return QStringLiteral("Restarting listening…");
    return isListening ? QStringLiteral("Stop listening") : QStringLiteral("Start listening");
}

void MenuBarMenu::setRecognitionStatus(bool isListening, bool isRecognitionDegraded, bool isAudioServerMissing)
{
    if (isListening == m_isListening && isRecognitionDegraded == m_isRecognitionDegraded
        && isAudioServerMissing == m_isAudioServerMissing)
        return;
    m_isListening = isListening;
    m_isRecognitionDegraded = isRecognitionDegraded;
    m_isAudioServerMissing = isAudioServerMissing;
    m_switchStops = m_isListening;
    m_listeningSwitch->setText(listeningSwitchText(false, m_isListening));
    arrange();
}

void MenuBarMenu::setRecognitionServiceProblem(const std::optional<QString> &problem)
{
    if (problem.value_or(QString()) == m_serviceProblemLine->text() && problem.has_value() == m_showsServiceProblem)
        return;
    m_showsServiceProblem = problem.has_value();
    m_serviceProblemLine->setText(problem.value_or(QString()));
    arrange();
}

QString MenuBarMenu::unreachableText()
{
    return QStringLiteral("Later launches cannot reach ") + AppDetails::name();
}

void MenuBarMenu::setReachable(bool reachable)
{
    if (reachable == m_isReachable)
        return;
    m_isReachable = reachable;
    arrange();
}

QString MenuBarMenu::unlockKeyringText(bool recognitionWaits, const QStringList &channelsWaiting)
{
    QStringList waits;
    if (recognitionWaits)
        waits << QStringLiteral("use your recognition credentials");
    if (!channelsWaiting.isEmpty()) {
        QString channels = channelsWaiting.constLast();
        if (channelsWaiting.size() > 1)
            channels = QStringList(channelsWaiting.cbegin(), channelsWaiting.cend() - 1).join(QStringLiteral(", "))
                + QStringLiteral(" and ") + channels;
        waits << QStringLiteral("send the listens waiting for ") + channels;
    }
    return QStringLiteral("Unlock the keyring to ") + waits.join(QStringLiteral(" and ")) + u'\u2026';
}

void MenuBarMenu::updateHint()
{
    std::optional<QString> hint
        = m_environment.recognitionSetupHint ? m_environment.recognitionSetupHint() : std::nullopt;
    // While the keyring is locked, what waits for it is one entry that unlocks it.
    bool recognitionWaits = false;
    QStringList channelsWaiting;
    if (KeyringStatusNotice::isLocked(m_environment.channelKeychain.get())) {
        recognitionWaits = m_environment.recognitionWaitsForKeyring && m_environment.recognitionWaitsForKeyring();
        if (m_environment.channelsWaitingForKeyring)
            channelsWaiting = m_environment.channelsWaitingForKeyring();
    }
    m_showsUnlock = recognitionWaits || !channelsWaiting.isEmpty();
    if (recognitionWaits)
        hint.reset();
    if (m_showsUnlock) {
        const QString unlock = unlockKeyringText(recognitionWaits, channelsWaiting);
        if (m_unlockEntry->text() != unlock)
            m_unlockEntry->setText(unlock);
    }
    m_showsHint = hint.has_value();
    if (hint && m_hintEntry->text() != *hint)
        m_hintEntry->setText(*hint);
    arrange();
}

void MenuBarMenu::unlockKeyring()
{
    const std::shared_ptr<KeychainStore> keychain = m_environment.channelKeychain;
    // One prompt at a time: a second press while it is open asks nothing more.
    if (!keychain || m_unlocking)
        return;
    m_unlocking = true;
    // Not spawned: the keyring's prompt may stay open for as long as the program runs.
    QCoro::Task<void> unlocking = askToUnlock(keychain, QPointer<MenuBarMenu>(this));
    Q_UNUSED(unlocking);
}

void MenuBarMenu::arrange()
{
    QList<QAction *> wanted;
    if (!m_isReachable)
        wanted << m_unreachableLine;
    if (m_isRecognitionDegraded)
        wanted << m_degradedLine;
    wanted << m_listeningSwitch;
    if (m_isListening && m_isAudioServerMissing)
        wanted << m_audioServerLine;
    if (m_isListening && m_showsServiceProblem)
        wanted << m_serviceProblemLine;
    if (m_showsUnlock)
        wanted << m_unlockEntry;
    if (m_showsHint)
        wanted << m_hintEntry;
    wanted << m_topSeparator;
    if (m_rows.isEmpty())
        wanted << m_emptyLine;
    else
        wanted << m_heading;
    for (const Row &row : std::as_const(m_rows))
        wanted << row.menu->menuAction();
    wanted << m_bottomSeparator << m_footer;

    QMenu *menu = m_menu.get();
    if (menu->actions() == wanted)
        return;
    for (QAction *action : menu->actions()) {
        if (!wanted.contains(action))
            menu->removeAction(action);
    }
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const QList<QAction *> now = menu->actions();
        if (i < now.size() && now.at(i) == wanted.at(i))
            continue;
        // Moves an entry that is already there.
        menu->insertAction(i < now.size() ? now.at(i) : nullptr, wanted.at(i));
    }
}

bool MenuBarMenu::holdHasExpired() const
{
    return m_heldSince && m_environment.clock && m_environment.clock->now() - *m_heldSince >= rowHoldLimit;
}

void MenuBarMenu::releaseRows()
{
    if (!m_heldSince)
        return;
    m_heldSince.reset();
    updateRows(std::exchange(m_heldRebuild, false));
}

void MenuBarMenu::updateRows(bool rebuildAll)
{
    const QList<TrackWithContext> tracks = m_environment.store
        ? m_environment.store->state().recentTracks.mid(0, MenuBarFeature::recentTrackLimit)
        : QList<TrackWithContext> {};
    // While the menu is open, after the load its opening asked for, rows neither come, go nor
    // move: a panel reads the whole menu again on such a change, and closes the submenu open
    // under the pointer. What changes within the rows that stay shows at once.
    const bool rowsMove = tracks.size() != m_rows.size()
        || !std::equal(tracks.cbegin(), tracks.cend(), m_rows.cbegin(),
            [](const TrackWithContext &track, const Row &row) { return row.track.listen.id == track.listen.id; });
    const bool afterOpening = m_environment.store && m_environment.store->state().shownLoad > m_openingLoad;
    if (m_isOpen && rowsMove && afterOpening) {
        m_heldRebuild = m_heldRebuild || rebuildAll;
        if (!m_heldSince)
            m_heldSince = m_environment.clock ? m_environment.clock->now() : Duration::zero();
        return;
    }
    if (std::exchange(m_heldRebuild, false))
        rebuildAll = true;
    m_heldSince.reset();
    // A reload that brings the same listens leaves the menu as it is.
    if (!rebuildAll && tracks.size() == m_rows.size()
        && std::equal(tracks.cbegin(), tracks.cend(), m_rows.cbegin(),
            [](const TrackWithContext &track, const Row &row) { return row.track == track; }))
        return;

    TrackMenuItem::Environment item {
        .store = m_environment.store,
        .buttons = m_buttons.get(),
        .findTrack = m_environment.findTrack,
        .lbCompatibleDisplayName = m_environment.settings
            ? m_environment.settings->value(LegacyChannelSettings::lbCompatible1DisplayName())
            : QString(),
        .artwork = {},
    };
    QHash<QUuid, Row> before;
    for (const Row &row : std::as_const(m_rows)) {
        if (row.menu)
            before.insert(row.track.listen.id, row);
    }
    QList<Row> rows;
    QSet<QUrl> listedCovers;
    m_buttons->beginBuild();
    for (const TrackWithContext &track : tracks) {
        item.artwork = {};
        if (const std::optional<QUrl> artworkURL = track.track.artworkURL) {
            listedCovers.insert(*artworkURL);
            item.artwork = m_artwork.value(*artworkURL);
            requestArtwork(*artworkURL);
        }
        const auto groups = [&] {
            return m_environment.channelActions ? m_environment.channelActions(track)
                                                : QList<TrackMenuContent::ChannelActions> {};
        };
        const auto kept = before.find(track.listen.id);
        if (kept == before.end()) {
            rows.append({ track, TrackMenuItem::make(track, groups(), item, m_menu.get()) });
            continue;
        }
        // A listen that stays keeps its row, and its entries while its state is the same.
        Row row = *kept;
        before.erase(kept);
        if (rebuildAll || !(row.track == track))
            TrackMenuItem::refill(row.menu, track, groups(), item);
        else
            m_buttons->keep(track.listen.id);
        row.track = track;
        rows.append(row);
    }
    m_buttons->endBuild();
    m_rows = rows;
    arrange();
    // Later, since one of them may be the sender of what led here.
    for (const Row &gone : std::as_const(before))
        gone.menu->deleteLater();
    // The covers of listens that left the list go with them.
    m_artwork.removeIf(
        [&listedCovers](QHash<QUrl, QIcon>::iterator entry) { return !listedCovers.contains(entry.key()); });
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
    for (const Row &row : std::as_const(m_rows)) {
        if (row.menu && row.track.track.artworkURL == url)
            row.menu->setIcon(scaled);
    }
}

} // namespace tunestead

#include "moc_menu_bar_menu.cpp"
