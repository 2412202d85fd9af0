#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tunestead {

/// One song the recognition service matched, with the metadata it reported.
struct MatchedMediaItem
{
    /// A catalog song that the match names; only its length is read.
    struct Song
    {
        /// Seconds.
        std::optional<double> duration;

        bool operator==(const Song &) const = default;
    };

    /// The service's stable identifier of the song, prefixed by the service ("audd:", "acr:").
    std::optional<QString> shazamID;
    std::optional<QString> title;
    std::optional<QString> artist;
    /// 0 to 1.
    double confidence = 1.0;
    std::optional<QString> isrc;
    QStringList genres;
    std::optional<QUrl> artworkURL;
    std::optional<QString> appleMusicID;
    std::optional<QUrl> appleMusicURL;
    QList<Song> songs;

    bool operator==(const MatchedMediaItem &) const = default;
};

} // namespace tunestead
