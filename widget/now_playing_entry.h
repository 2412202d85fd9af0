#pragma once

#include "basics/widget_data/now_playing_widget_data.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tunestead {

/// One moment of the widget's timeline: what it shows from `date` on.
struct NowPlayingEntry
{
    /// Seconds after `recognizedAt` from which a track counts as stale.
    static constexpr qint64 kStaleThresholdSeconds = 900;

    QDateTime date;
    QString title;
    QString artist;
    /// The cover image, in any format QImage reads.
    std::optional<QByteArray> artworkData;
    std::optional<qint64> releaseYear;
    std::optional<QString> albumTitle;
    std::optional<QDateTime> recognizedAt;
    std::optional<QUuid> trackID;
    /// No track is known: the views show the empty state.
    bool isEmpty = false;
    /// `date` lies at least 900 seconds after `recognizedAt`.
    bool isStale = false;

    /// The sample entry: an invented song, recognized at `now`, with no track identifier.
    static NowPlayingEntry makePlaceholder(const QDateTime &now);
    /// The entry of the empty state, dated `now`.
    static NowPlayingEntry makeEmpty(const QDateTime &now);
    /// The record's entry for `date`.
    static NowPlayingEntry fromRecord(const NowPlayingWidgetData &record, const QDateTime &date, bool isStale);

    /// "tunestead-beta://widget/open?trackID=<UUID in upper case>"; none without a track
    /// identifier.
    std::optional<QUrl> widgetURL() const;

    bool operator==(const NowPlayingEntry &) const = default;
};

} // namespace tunestead
