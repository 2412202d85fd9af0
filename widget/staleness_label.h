#pragma once

#include <QDateTime>
#include <QString>

namespace tunestead {

/// "Heard 1h 5m ago": the time from the recognition to the entry's date.
struct StalenessLabel
{
    static QString text(const QDateTime &recognizedAt, const QDateTime &entryDate);
    /// Hours and minutes in abbreviated units, zero-valued units left out ("2h", "1h 5m", "15m");
    /// seconds are dropped.
    static QString duration(qint64 seconds);
};

} // namespace tunestead
