#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace tunestead {

/// An artist as the catalog lists it. The identifier carries the catalog's namespace ("itunes:",
/// "mb:"), since artists of both catalogs share one table.
struct CatalogArtist
{
    QString id;
    QString name;

    bool operator==(const CatalogArtist &) const = default;
};

/// One song found in the online music catalog.
struct CatalogSong
{
    /// The catalog's own identifier of the song (an iTunes track id, a MusicBrainz recording id).
    QString id;
    QString title;
    /// The artist text as the catalog credits it ("A feat. B").
    QString artistName;
    std::optional<QString> albumTitle;
    /// The release day; a release known only by its year is its first of January.
    std::optional<QDate> releaseDate;
    /// Seconds.
    std::optional<double> duration;
    QList<CatalogArtist> artists;

    bool operator==(const CatalogSong &) const = default;
};

} // namespace tunestead
