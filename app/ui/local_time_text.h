#pragma once

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

class QFileSystemWatcher;

namespace tunestead {

/// How a window shows a moment: in the user's time zone of the moment, in the locale's own short
/// date and time. A local time that the clock shows twice (the hour after the autumn change)
/// carries the zone's abbreviation, so the two can be told apart.
namespace LocalTimeText {

QString dateTime(const QDateTime &moment, const QLocale &locale = QLocale());
/// Whether the local wall time of `moment` also stands for another moment.
bool isRepeated(const QDateTime &moment);

} // namespace LocalTimeText

/// Tells when the system's time zone changes while the program runs, so what shows local times
/// is built again. Qt 6.4 reports no such change: the folder of /etc/localtime is watched, where
/// a zone change (timedatectl, a re-pointed link) lands.
class TimeZoneWatcher : public QObject
{
    Q_OBJECT

public:
    /// Watches `localtimePath`'s folder.
    explicit TimeZoneWatcher(
        const QString &localtimePath = QStringLiteral("/etc/localtime"), QObject *parent = nullptr);
    ~TimeZoneWatcher() override;

    /// The process's watcher of /etc/localtime, made on first use.
    static TimeZoneWatcher &shared();

Q_SIGNALS:
    void changed();

private:
    QString fingerprint() const;
    void check();

    QString m_path;
    QString m_fingerprint;
    QFileSystemWatcher *m_watcher = nullptr;
};

} // namespace tunestead
