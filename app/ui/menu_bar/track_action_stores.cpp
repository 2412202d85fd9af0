/*
 * Holds one button store per listen, channel, command and label mode across menu rebuilds. A build
 * calls beginBuild, then store or keep for its rows, then endBuild; the keys collected in m_shown
 * in between decide which idle stores are erased. A store with a run under way stays until a later
 * endBuild finds it idle.
 */
#include "app/ui/menu_bar/track_action_stores.h"

namespace tunestead {

namespace {

bool isIdle(const TrackActionStores::ButtonStore &store)
{
    return !store.state().isRunning && store.state().runningSubActions.isEmpty();
}

} // namespace

TrackActionStores::TrackActionStores(QObject *parent)
    : QObject(parent)
{
}

TrackActionStores::~TrackActionStores() = default;

void TrackActionStores::beginBuild()
{
    m_shown.clear();
}

TrackActionStores::ButtonStore *TrackActionStores::store(const TrackWithContext &track, ChannelType channel,
    const ChannelTrackAction &action, const QString &channelName, bool computesLabel)
{
    // Starts with the listen, which `keep` looks for.
    const QString key = track.listen.id.toString(QUuid::WithoutBraces) + u'/' + rawValue(channel) + u'/' + action.id
        + (computesLabel ? QStringLiteral("/label") : QString());
    m_shown.insert(key);
    auto found = m_stores.find(key);
    if (found == m_stores.end()) {
        // Used only for a new key. A store that already exists keeps the action and channel name
        // it was made with, and only its track is refreshed below.
        TrackActionButtonFeature feature { action, channelName, computesLabel };
        found = m_stores.emplace(key, std::make_unique<ButtonStore>(TrackActionButtonFeature::State {}, feature)).first;
    }
    found->second->send(TrackActionButtonFeature::Appeared { track });
    return found->second.get();
}

void TrackActionStores::keep(const QUuid &listenID)
{
    const QString prefix = listenID.toString(QUuid::WithoutBraces) + u'/';
    for (const auto &[key, store] : m_stores) {
        if (key.startsWith(prefix))
            m_shown.insert(key);
    }
}

void TrackActionStores::endBuild()
{
    for (auto it = m_stores.begin(); it != m_stores.end();) {
        if (!m_shown.contains(it->first) && isIdle(*it->second))
            it = m_stores.erase(it);
        else
            ++it;
    }
}

} // namespace tunestead

#include "moc_track_action_stores.cpp"
