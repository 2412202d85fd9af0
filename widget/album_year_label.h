#pragma once

#include <QString>

#include <optional>

namespace tunestead {

/// "Quiet Fields · 1999": the album title and the release year, either alone, or nothing.
struct AlbumYearLabel
{
    static QString text(const std::optional<QString> &albumTitle, const std::optional<qint64> &releaseYear);
};

} // namespace tunestead
