#include "widget/album_year_label.h"

using namespace Qt::StringLiterals;

namespace tunestead {

QString AlbumYearLabel::text(const std::optional<QString> &albumTitle, const std::optional<qint64> &releaseYear)
{
    // Plain digits: no group separator in a year.
    const QString year = releaseYear ? QString::number(*releaseYear) : QString();
    if (albumTitle && releaseYear)
        return *albumTitle + u" \u00B7 "_s + year;
    if (albumTitle)
        return *albumTitle;
    return year;
}

} // namespace tunestead
