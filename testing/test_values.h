#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace tunestead::testing {

/// A UTC date written out field by field.
inline QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

/// 00000000-0000-0000-0000-<n as 12 decimal digits>: what UUIDGenerator::incrementing() draws
/// as its n-th value for n below 10.
inline QUuid numberedUuid(int n)
{
    return QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

} // namespace tunestead::testing
