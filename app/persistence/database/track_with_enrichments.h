#pragma once

#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/service_enrichment.h"
#include "app/persistence/database/track.h"
#include "app/persistence/database/track_sentiment.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tunestead {

/// One track with its per-service enrichments and sentiment, without a listen.
struct TrackWithEnrichments
{
    Track track;
    QMap<ChannelType, ServiceEnrichment> enrichments;
    std::optional<TrackSentiment> sentiment;

    QUuid id() const { return track.id; }

    /// The track's album title when it has one (also an empty one), else the Last.fm enrichment's.
    std::optional<QString> albumTitle() const { return albumTitleOf(track, enrichments); }
    /// The recording page of the ListenBrainz enrichment's external identifier, whatever its status.
    std::optional<QUrl> listenBrainzRecordingURL(const QUrl &site = defaultListenBrainzSite()) const
    {
        return listenBrainzRecordingURLOf(enrichments, site);
    }
    /// The first four characters of the first release date read as a whole number.
    std::optional<int> releaseYear() const { return releaseYearOf(track); }

    bool operator==(const TrackWithEnrichments &) const = default;

    // The rules, shared with TrackWithContext.
    static QUrl defaultListenBrainzSite();
    static std::optional<QString> albumTitleOf(
        const Track &track, const QMap<ChannelType, ServiceEnrichment> &enrichments);
    static std::optional<QUrl> listenBrainzRecordingURLOf(
        const QMap<ChannelType, ServiceEnrichment> &enrichments, const QUrl &site);
    static std::optional<int> releaseYearOf(const Track &track);
};

} // namespace tunestead
