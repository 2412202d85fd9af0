#pragma once

#include "app/channels/channel_kind.h"
#include "app/channels/channel_registry.h"
#include "app/channels/channel_track_action.h"
#include "app/channels/track_actions/channel_enrichment_state.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track_with_context.h"
#include "app/persistence/services/service_enrichment_persistence.h"

#include <QList>
#include <QString>

#include <optional>

namespace tunestead {

/// Builds the track menu's per-channel groups of actions for one listen. For the types whose
/// links come from a per-track enrichment (Last.fm, Deezer, Spotify) the actions are held back
/// until that enrichment has ended, and building the groups starts it when it has not begun.
/// GUI thread; no database read and no waiting.
class ChannelTrackActionProvider
{
public:
    ChannelTrackActionProvider() = delete;

    struct ChannelActions
    {
        /// The group's channel type (not an instance).
        ChannelType channelID = ChannelType::lastfm;
        /// The type's own name (`defaultDisplayName`).
        QString channelName;
        /// The actions offered now, in the type's order; may be empty.
        QList<ChannelTrackAction> actions;
        ChannelEnrichmentState enrichmentState = ChannelEnrichmentState::completed;
        /// The context's enrichment of this type, when it has one.
        std::optional<ServiceEnrichment> enrichment;
    };

    /// One group per type of the registry's kinds that is enabled and configured, in the
    /// registry's order; over the registry and enrichment client of the container in force.
    static QList<ChannelActions> channelActions(const TrackWithContext &context);
    static QList<ChannelActions> channelActions(const TrackWithContext &context, const ChannelRegistry &registry,
        const ServiceEnrichmentPersistence &enrichments);

    /// The group of one type. A type whose enrichment has not started gets a pending row
    /// created in the background (a failure is ignored) and reports `pending`.
    static ChannelActions actions(
        const ChannelKind &kind, const TrackWithContext &context, const ServiceEnrichmentPersistence &enrichments);

    /// `completed` for every type but lastfm, deezer and spotify; for those, the state of the
    /// context's enrichment row, or `notStarted` without one.
    static ChannelEnrichmentState enrichmentState(ChannelType type, const TrackWithContext &context);
};

} // namespace tunestead
