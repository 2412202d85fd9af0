#pragma once

#include <QList>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// Starts every operation at once and returns when all have ended. The count of running
/// operations is set before the first starts, so an operation that ends at once (a database
/// answer that was already there) cannot end the wait while others are still being started.
/// Operations handle their own errors; one that escapes is dropped.
QCoro::Task<void> runConcurrently(QList<std::function<QCoro::Task<void>()>> operations);

} // namespace tunestead
