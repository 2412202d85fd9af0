#pragma once

#include <qcoro/qcorotask.h>

namespace tunestead {

/// A task that has its value at once: what test values and do-nothing operations return.
template<typename T> QCoro::Task<T> readyTask(T value)
{
    co_return value;
}

/// A task that is done at once.
inline QCoro::Task<void> readyTask()
{
    co_return;
}

} // namespace tunestead
