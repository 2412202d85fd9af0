/*
 * Turns the text files under /proc/self into CPU time, context switches and resident memory. A
 * file that can't be opened reads as empty, and a missing value becomes 0. The list of all threads
 * asks for each thread's figures in turn, and nothing is kept between calls, so the cost of a
 * period is the difference between two readings.
 */
#include "bench/process_figures.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace tunestead::bench {

namespace {

QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A "Key:   value" line of a status file.
qint64 statusValue(const QByteArray &status, const QByteArray &key)
{
    for (const QByteArray &line : status.split('\n')) {
        // The match is at the line's start, so "voluntary_ctxt_switches" does not find the
        // "nonvoluntary" line. "VmRSS:   5120 kB" gives 5120.
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace

ThreadFigures threadFigures(pid_t thread)
{
    const QString folder = QStringLiteral("/proc/self/task/%1/").arg(thread);
    const QByteArray stat = readProc(folder + QStringLiteral("stat"));
    const QByteArray status = readProc(folder + QStringLiteral("status"));
    ThreadFigures figures;
    // The name is in parentheses and may hold spaces; the fields after it are plain.
    const qsizetype open = stat.indexOf('(');
    // The last parenthesis, because a name may hold one itself: "(a) b)" is the name "a) b".
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open || status.isEmpty())
        return figures;
    figures.id = thread;
    figures.name = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    // The list starts at field 3, so field 14 is at index 11 and field 15 at 12.
    if (fields.size() > 12)
        figures.cpuSeconds = double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / ticks;
    const QList<QByteArray> schedstat = readProc(folder + QStringLiteral("schedstat")).split(' ');
    // Nanoseconds are finer than ticks, so they replace the sum above; an unreadable file gives 0
    // and leaves it.
    if (!schedstat.isEmpty() && schedstat.first().toLongLong() > 0)
        figures.cpuSeconds = double(schedstat.first().toLongLong()) / 1e9;
    figures.voluntarySwitches = statusValue(status, "voluntary_ctxt_switches");
    figures.involuntarySwitches = statusValue(status, "nonvoluntary_ctxt_switches");
    return figures;
}

QList<ThreadFigures> threadFigures()
{
    QList<ThreadFigures> all;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const ThreadFigures figures = threadFigures(pid_t(entry.toInt()));
        // A thread can end between the listing and the reading.
        if (figures.id != 0)
            all.append(figures);
    }
    return all;
}

pid_t mainThread()
{
    return getpid();
}

qint64 residentKilobytes()
{
    return statusValue(readProc(QStringLiteral("/proc/self/status")), "VmRSS");
}

} // namespace tunestead::bench
