/*
 * Offsets the generated current time by 86,400-second days, checking the multiplication for
 * overflow first.
 */
#include "basics/int_extensions/int_extensions.h"

namespace tunestead {

QDateTime daysAgo(qint64 days, const DateGenerator &date)
{
    qint64 seconds = 0;
    if (__builtin_mul_overflow(days, qint64(24 * 60 * -60), &seconds))
        return QDateTime();
    return date().addSecs(seconds);
}

} // namespace tunestead
