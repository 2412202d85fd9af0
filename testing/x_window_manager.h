#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tunestead::testing {

/// A window manager on the X display the test runs on (DISPLAY): openbox, started when none runs
/// there yet, and ended with the object. For the tests of what a window manager does with a
/// window (places, frames, sizes, moves), which the offscreen platform does not.
class XWindowManager
{
public:
    XWindowManager() = default;
    XWindowManager(const XWindowManager &) = delete;
    XWindowManager &operator=(const XWindowManager &) = delete;
    ~XWindowManager() { stop(); }

    /// Empty once a window manager runs; otherwise why none does (no display, no openbox).
    QString ensureRunning();
    /// Ends the one this object started, if any.
    void stop();
    /// Whether a window manager runs on the display now.
    static bool runs();

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

} // namespace tunestead::testing
