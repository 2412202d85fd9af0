#include "app/ui/local_time_text.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimeZone>

#include <limits>

namespace tunestead {

namespace {

// Farther than any change of a zone's offset reaches, nearer than two changes ever stand.
constexpr qint64 kProbe = 3 * 3600 * 1000;

// Past this, a moment is millions of years out: no offset changes there, and the sums below,
// a moment and a probe or an offset, stay within the range.
constexpr qint64 kFarthest = std::numeric_limits<qint64>::max() / 2;

int localOffsetAt(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime().offsetFromUtc();
}

} // namespace

bool LocalTimeText::isRepeated(const QDateTime &moment)
{
    const qint64 at = moment.toMSecsSinceEpoch();
    if (at > kFarthest || at < -kFarthest)
        return false;
    const int offset = localOffsetAt(at);
    const qint64 wall = at + qint64(offset) * 1000;
    for (const qint64 probe : { at - kProbe, at + kProbe }) {
        const int other = localOffsetAt(probe);
        if (other == offset)
            continue;
        // The same wall time under the other offset: is that a moment the clock really showed?
        const qint64 twin = wall - qint64(other) * 1000;
        if (twin != at && localOffsetAt(twin) == other)
            return true;
    }
    return false;
}

QString LocalTimeText::dateTime(const QDateTime &moment, const QLocale &locale)
{
    const QDateTime local = moment.toLocalTime();
    QString text = locale.toString(local, QLocale::ShortFormat);
    if (isRepeated(moment))
        text += u' ' + local.timeZoneAbbreviation();
    return text;
}

TimeZoneWatcher::TimeZoneWatcher(const QString &localtimePath, QObject *parent)
    : QObject(parent)
    , m_path(localtimePath)
    , m_watcher(new QFileSystemWatcher(this))
{
    m_fingerprint = fingerprint();
    // The link is replaced, not written: only its folder sees that.
    m_watcher->addPath(QFileInfo(m_path).absolutePath());
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &TimeZoneWatcher::check);
}

TimeZoneWatcher::~TimeZoneWatcher() = default;

TimeZoneWatcher &TimeZoneWatcher::shared()
{
    static TimeZoneWatcher *watcher
        = new TimeZoneWatcher(QStringLiteral("/etc/localtime"), QCoreApplication::instance());
    return *watcher;
}

QString TimeZoneWatcher::fingerprint() const
{
    const QFileInfo link(m_path);
    return QString::fromUtf8(QTimeZone::systemTimeZoneId()) + u'|' + link.canonicalFilePath() + u'|'
        + QString::number(link.size());
}

void TimeZoneWatcher::check()
{
    const QString now = fingerprint();
    if (now == m_fingerprint)
        return;
    m_fingerprint = now;
    Q_EMIT changed();
}

} // namespace tunestead
