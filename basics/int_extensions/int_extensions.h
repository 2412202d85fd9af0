#pragma once

#include "kit/async/generators.h"

#include <QDateTime>

namespace tunestead {

/// Now minus `days` times 86,400 seconds, with no calendar: daylight-saving changes are ignored
/// and a negative count gives a future instant. An invalid date when the span does not fit.
QDateTime daysAgo(qint64 days, const DateGenerator &date = DateGenerator::live());

} // namespace tunestead
