/*
 * Words the age of a recognition by taking the seconds between two dates and splitting them into
 * hours and minutes.
 */
#include "widget/staleness_label.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tunestead {

QString StalenessLabel::text(const QDateTime &recognizedAt, const QDateTime &entryDate)
{
    return u"Heard "_s + duration(recognizedAt.secsTo(entryDate)) + u" ago"_s;
}

QString StalenessLabel::duration(qint64 seconds)
{
    // A recognition later than the entry's date counts as zero. For example, 3900 seconds are 65
    // minutes, giving "1h 5m".
    const qint64 minutes = std::max<qint64>(seconds, 0) / 60;
    QStringList units;
    if (minutes / 60 > 0)
        units.append(QString::number(minutes / 60) + u'h');
    // The minutes stay when there are no hours, so 30 seconds read "0m" and not an empty text.
    if (minutes % 60 > 0 || units.isEmpty())
        units.append(QString::number(minutes % 60) + u'm');
    return units.join(u' ');
}

} // namespace tunestead
