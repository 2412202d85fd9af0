#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_outbox.h"
#include "app/persistence/database/channel_publication.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/listen_event.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track.h"
#include "app/persistence/database/track_sentiment.h"
#include "app/persistence/database/track_with_enrichments.h"

#include <QList>
#include <QMap>
#include <QUuid>

#include <optional>

namespace tunestead {

/// One listen with everything known about it: what every channel operation receives.
struct TrackWithContext
{
    Track track;
    ListenEvent listen;
    QMap<ChannelType, ServiceEnrichment> enrichments;
    std::optional<TrackSentiment> sentiment;
    QList<ChannelPublication> publications;
    QList<ChannelOutbox> outboxEntries;

    /// Identified by the listen.
    QUuid id() const { return listen.id; }

    /// The first publication whose instance is of `type`. For the kinds with several instances
    /// (lbCompatible, customRocksky) prefer the overload that takes the instance identifier.
    std::optional<ChannelPublication> publication(ChannelType type) const;
    /// The publication of exactly this instance.
    std::optional<ChannelPublication> publication(const ChannelInstanceID &instanceID) const;
    std::optional<ChannelOutbox> outboxEntry(ChannelType type) const;
    std::optional<ChannelOutbox> outboxEntry(const ChannelInstanceID &instanceID) const;

    std::optional<QString> albumTitle() const { return TrackWithEnrichments::albumTitleOf(track, enrichments); }
    std::optional<QUrl> listenBrainzRecordingURL(
        const QUrl &site = TrackWithEnrichments::defaultListenBrainzSite()) const
    {
        return TrackWithEnrichments::listenBrainzRecordingURLOf(enrichments, site);
    }
    std::optional<int> releaseYear() const { return TrackWithEnrichments::releaseYearOf(track); }
    /// True when any outbox entry is pending or in flight.
    bool hasPendingOutboxEntries() const;

    bool operator==(const TrackWithContext &) const = default;
};

} // namespace tunestead
