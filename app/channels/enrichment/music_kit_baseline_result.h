#pragma once

#include "platform/catalog/catalog_song.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace tunestead {

/// The catalog's data for one track: what the baseline enrichment stores.
struct MusicKitBaselineResult
{
    struct ArtistInfo
    {
        /// Namespaced by catalog ("itunes:", "mb:").
        QString id;
        QString name;

        bool operator==(const ArtistInfo &) const = default;
    };

    QString catalogID;
    std::optional<QString> albumTitle;
    std::optional<QDate> releaseDate;
    /// Seconds.
    std::optional<double> duration;
    /// In the catalog's order, possibly empty.
    QList<ArtistInfo> artists;
    /// The hit's own title and artist text, kept only to tell whether it is the track looked up.
    QString title;
    QString artistName;

    static MusicKitBaselineResult from(const CatalogSong &song);

    bool operator==(const MusicKitBaselineResult &) const = default;
};

} // namespace tunestead
