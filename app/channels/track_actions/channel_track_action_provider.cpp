/*
 * Builds the track menu's groups by walking the registry's kinds and deriving an enrichment state
 * for each from the rows in the listen's context. That state decides whether a group offers its
 * actions, holds them back, or also starts the enrichment. Starting it is a spawned insert that
 * nobody waits for, and the context passed in is not changed.
 */
#include "app/channels/track_actions/channel_track_action_provider.h"

#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

namespace {

bool isEnrichable(ChannelType type)
{
    return type == ChannelType::lastfm || type == ChannelType::deezer || type == ChannelType::spotify;
}

ChannelEnrichmentState stateOf(ServiceEnrichmentStatus status)
{
    switch (status) {
    case ServiceEnrichmentStatus::pending:
        return ChannelEnrichmentState::pending;
    case ServiceEnrichmentStatus::inProgress:
        return ChannelEnrichmentState::inProgress;
    case ServiceEnrichmentStatus::completed:
        return ChannelEnrichmentState::completed;
    case ServiceEnrichmentStatus::failed:
        // Failed shares the return below the switch, so a status value outside the four named ones
        // also reads as failed.
        break;
    }
    return ChannelEnrichmentState::failed;
}

// The enrichment service picks the row up; a row an earlier build already inserted makes
// this fail, which changes nothing.
QCoro::Task<void> startEnrichment(ServiceEnrichmentPersistence enrichments, QUuid trackID, ChannelType type)
{
    // The arguments are taken by value because this coroutine can outlive the call that spawned
    // it; references to the caller's context or client could dangle after the first suspension.
    try {
        co_await enrichments.createPending(trackID, type);
    } catch (...) {
    }
}

} // namespace

QList<ChannelTrackActionProvider::ChannelActions> ChannelTrackActionProvider::channelActions(
    const TrackWithContext &context)
{
    return channelActions(context, dependency<ChannelRegistry>(), dependency<ServiceEnrichmentPersistence>());
}

QList<ChannelTrackActionProvider::ChannelActions> ChannelTrackActionProvider::channelActions(
    const TrackWithContext &context, const ChannelRegistry &registry, const ServiceEnrichmentPersistence &enrichments)
{
    QList<ChannelActions> groups;
    for (const ChannelKindPointer &kind : registry.availableChannels()) {
        if (!registry.isEnabled(kind->channelType()) || !kind->isTypeConfigured())
            continue;
        groups.append(actions(*kind, context, enrichments));
    }
    return groups;
}

ChannelTrackActionProvider::ChannelActions ChannelTrackActionProvider::actions(
    const ChannelKind &kind, const TrackWithContext &context, const ServiceEnrichmentPersistence &enrichments)
{
    const ChannelType type = kind.channelType();
    ChannelActions group;
    group.channelID = type;
    group.channelName = kind.defaultDisplayName();
    group.enrichmentState = enrichmentState(type, context);
    // The row is attached for any type that has one, including types whose state ignores it.
    const auto row = context.enrichments.constFind(type);
    if (row != context.enrichments.constEnd())
        group.enrichment = *row;

    switch (group.enrichmentState) {
    case ChannelEnrichmentState::pending:
    case ChannelEnrichmentState::inProgress:
        break;
    case ChannelEnrichmentState::completed:
    case ChannelEnrichmentState::failed:
        for (const ChannelTrackAction &action : kind.trackActions()) {
            // An action without an `isAvailable` function is left out. `isEnabled` is not asked,
            // so disabled actions stay in the group.
            if (action.isAvailable && action.isAvailable(context))
                group.actions.append(action);
        }
        break;
    case ChannelEnrichmentState::notStarted:
        spawn(startEnrichment(enrichments, context.track.id, type),
            QStringLiteral("ChannelTrackActionProvider.createPending"));
        // Reported at once, without knowing whether the insert worked. The context still has no
        // row, so building again from the same context spawns another insert.
        group.enrichmentState = ChannelEnrichmentState::pending;
        break;
    }
    return group;
}

ChannelEnrichmentState ChannelTrackActionProvider::enrichmentState(ChannelType type, const TrackWithContext &context)
{
    // Tested before the row lookup, so a pending row of, say, ListenBrainz cannot hold its actions
    // back.
    if (!isEnrichable(type))
        return ChannelEnrichmentState::completed;
    const auto row = context.enrichments.constFind(type);
    if (row == context.enrichments.constEnd())
        return ChannelEnrichmentState::notStarted;
    return stateOf(row->status);
}

} // namespace tunestead
