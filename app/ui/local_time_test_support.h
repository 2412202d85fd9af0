#pragma once

// Rows of moments under the locales and time zones a window's times are tried in, and a scope
// that puts the process into one of them.

#include "app/ui/local_time_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cstdio>
#include <time.h>

namespace tunestead::local_time_testing {

/// Puts the process into a time zone (TZ) and a default locale, and back again.
class ZoneAndLocale
{
public:
    ZoneAndLocale(const QByteArray &zone, const QString &locale)
        : m_hadZone(qEnvironmentVariableIsSet("TZ"))
        , m_zone(qgetenv("TZ"))
        , m_locale(QLocale())
    {
        qputenv("TZ", zone);
        tzset();
        QLocale::setDefault(QLocale(locale));
    }
    ~ZoneAndLocale()
    {
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        tzset();
        QLocale::setDefault(m_locale);
    }
    ZoneAndLocale(const ZoneAndLocale &) = delete;
    ZoneAndLocale &operator=(const ZoneAndLocale &) = delete;

private:
    bool m_hadZone;
    QByteArray m_zone;
    QLocale m_locale;
};

/// Points `link` at `zone`'s file the way a zone change does: a new link renamed over the old.
inline bool pointLocaltime(const QString &link, const QByteArray &zone)
{
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone), fresh)
        && ::rename(QFile::encodeName(fresh), QFile::encodeName(link)) == 0;
}

/// The system's zone changes while the program runs: TZ of the process and the stand-in for
/// /etc/localtime that a watcher follows.
inline bool changeZone(const QString &link, const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
    return pointLocaltime(link, zone);
}

/// A process in UTC with en_US, and a watcher of a stand-in for /etc/localtime.
struct WatchedZone
{
    QTemporaryDir folder;
    QString link = QDir(folder.path()).filePath(QStringLiteral("localtime"));
    bool linked = pointLocaltime(link, "UTC");
    ZoneAndLocale in { "UTC", QStringLiteral("en_US") };
    TimeZoneWatcher watcher { link };

    bool changeTo(const QByteArray &zone) { return changeZone(link, zone); }
};

/// Columns: locale, zone, the moment (UTC), the wall time it shows there, and the zone's
/// abbreviation when that wall time is shown twice (else empty).
inline void addMomentRows()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QDateTime>("wall");
    QTest::addColumn<QString>("marker");
    struct Moment
    {
        const char *name;
        QByteArray zone;
        QDateTime moment;
        QDateTime wall;
        QString marker;
    };
    const auto utc
        = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); };
    const auto wall = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); };
    const QList<Moment> moments {
        { "UTC", "UTC", utc(2026, 12, 17, 18, 31), wall(2026, 12, 17, 18, 31), {} },
        { "Berlin, after the spring change", "Europe/Berlin", utc(2026, 3, 29, 1, 30), wall(2026, 3, 29, 3, 30), {} },
        { "Berlin, the first 2:55 of the autumn change", "Europe/Berlin", utc(2026, 10, 25, 0, 55),
            wall(2026, 10, 25, 2, 55), QStringLiteral("CEST") },
        { "Berlin, the second 2:04 of the autumn change", "Europe/Berlin", utc(2026, 10, 25, 1, 4),
            wall(2026, 10, 25, 2, 4), QStringLiteral("CET") },
        { "Berlin, just after the repeated hour", "Europe/Berlin", utc(2026, 10, 25, 2, 0), wall(2026, 10, 25, 3, 0),
            {} },
        { "Tokyo, the next day", "Asia/Tokyo", utc(2026, 12, 17, 18, 53), wall(2026, 12, 18, 3, 53), {} },
    };
    const QStringList locales { QStringLiteral("en_US"), QStringLiteral("de_DE"), QStringLiteral("tr_TR"),
        QStringLiteral("ar_EG"), QStringLiteral("ja_JP"), QStringLiteral("C") };
    for (const QString &locale : locales) {
        for (const Moment &m : moments) {
            QTest::addRow("%s, %s", qPrintable(locale), m.name) << locale << m.zone << m.moment << m.wall << m.marker;
        }
    }
}

/// What the locale itself writes for the wall time, with the marker after it.
inline QString expectedText(const QString &locale, const QDateTime &wall, const QString &marker)
{
    const QString text = QLocale(locale).toString(wall, QLocale::ShortFormat);
    return marker.isEmpty() ? text : text + u' ' + marker;
}

} // namespace tunestead::local_time_testing
