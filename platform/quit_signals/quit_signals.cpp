/*
 * Carries signals from the handler to the event loop through a pipe: the handler writes a byte,
 * the notifier wakes the loop, and readSignals() turns the byte into quitRequested(). The pipe
 * ends and the saved dispositions are shared by the whole process, because a signal handler
 * receives no object pointer. The pipe is made before the handlers go in, and the handlers come
 * out before it is closed.
 */
#include "platform/quit_signals/quit_signals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcQuitSignals, TUNESTEAD_BUNDLE_ID ".QuitSignals")

constexpr std::array<int, 3> kSignals { SIGTERM, SIGINT, SIGHUP };

// Written by the handler, so plain ints set before any handler is installed.
int s_writeEnd = -1;
int s_readEnd = -1;

using SignalAction = struct sigaction;

struct Saved
{
    SignalAction action {};
    // Set while our handler is in place, so signals that were skipped are not touched on
    // restoring.
    bool installed = false;
};
std::array<Saved, kSignals.size()> s_saved;

extern "C" void onQuitSignal(int signalNumber)
{
    // Async-signal-safe: one write, errno as found.
    const int savedErrno = errno;
    // One byte is enough: on Linux the three signals are 1, 2 and 15.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    int ends[2];
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and readSignals() can
    // read until the pipe is empty. On failure no handler is installed and isActive() stays false.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcQuitSignals, "No pipe for quit signals: %s", std::strerror(errno));
        return;
    }
    s_readEnd = ends[0];
    s_writeEnd = ends[1];

    SignalAction action {};
    action.sa_handler = &onQuitSignal;
    // The kernel restores the default before the handler runs: even with the application thread
    // stuck, a second signal of the same kind ends the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals)
        sigaddset(&action.sa_mask, number);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        Saved &saved = s_saved[i];
        // With a null new action, sigaction() just reports the present one.
        if (::sigaction(kSignals[i], nullptr, &saved.action) != 0 || saved.action.sa_handler == SIG_IGN)
            continue;
        saved.installed = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }

    // A signal that arrived since the handlers went in waits in the pipe and is read once the
    // event loop runs.
    m_notifier = new QSocketNotifier(s_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
}

QuitSignals::~QuitSignals()
{
    restoreDispositions();
    // The notifier goes before its descriptor is closed, so it does not watch a closed or reused
    // number.
    delete m_notifier;
    if (s_readEnd >= 0) {
        ::close(s_readEnd);
        ::close(s_writeEnd);
        s_readEnd = s_writeEnd = -1;
    }
}

QString QuitSignals::signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signalNumber);
    }
}

void QuitSignals::readSignals()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(s_readEnd, bytes, sizeof bytes);
        // Ends on a read error too, including EAGAIN when the pipe is empty.
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            const int signalNumber = bytes[i];
            if (m_requested) {
                // Two arrived before the first was read: the second ends the process, as it would later.
                restoreDispositions();
                ::signal(signalNumber, SIG_DFL);
                ::raise(signalNumber);
                continue;
            }
            // Both steps come before the signal is emitted, because a connected slot may hang and
            // a second signal must still end the process.
            m_requested = true;
            restoreDispositions();
            Q_EMIT quitRequested(signalNumber);
        }
    }
}

void QuitSignals::restoreDispositions()
{
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        Saved &saved = s_saved[i];
        if (saved.installed)
            ::sigaction(kSignals[i], &saved.action, nullptr);
        // Cleared so that the destructor's later call does not put the old dispositions back a
        // second time.
        saved.installed = false;
    }
}

} // namespace tunestead

#include "moc_quit_signals.cpp"
