#pragma once

// What a process costs, read from /proc: each thread's CPU time and context switches, and the
// resident memory.

#include <QList>
#include <QString>

#include <sys/types.h>

namespace tunestead::bench {

struct ThreadFigures
{
    pid_t id = 0;
    QString name;
    /// Time on a CPU (schedstat's nanoseconds; stat's user and system ticks where it is missing).
    double cpuSeconds = 0;
    /// Times the thread went to sleep by itself: each is a wake-up later.
    qint64 voluntarySwitches = 0;
    qint64 involuntarySwitches = 0;
};

/// Every thread of this process now.
QList<ThreadFigures> threadFigures();
/// One thread of this process; its `id` stays 0 when it has ended.
ThreadFigures threadFigures(pid_t thread);
/// The main thread's id (the process id).
pid_t mainThread();

/// The resident set size (VmRSS) in kilobytes.
qint64 residentKilobytes();

} // namespace tunestead::bench
