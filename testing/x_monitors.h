#pragma once

// The X display the test runs on (DISPLAY) split into two monitors side by side, as
// `xrandr --setmonitor` makes them: a desktop with two screens, each of which Qt sees as a screen
// of its own, and either of which can be unplugged.

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cmath>

namespace tunestead::testing {

class XMonitors
{
public:
    XMonitors() = default;
    XMonitors(const XMonitors &) = delete;
    XMonitors &operator=(const XMonitors &) = delete;
    ~XMonitors() { join(); }

    static QString leftName() { return QStringLiteral("left"); }
    static QString rightName() { return QStringLiteral("right"); }

    /// Splits the display in two halves, "left" on Xvfb's output and "right" beside it. Empty
    /// when done, else why not.
    QString split()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xrandr")).isEmpty())
            return QStringLiteral("xrandr is not installed: scripts/setup installs x11-xserver-utils");
        const QScreen *whole = QGuiApplication::primaryScreen();
        if (!whole)
            return QStringLiteral("no screen");
        // In the X server's pixels, whatever Qt's scale.
        const int width = int(std::lround(whole->geometry().width() * whole->devicePixelRatio()));
        const int height = int(std::lround(whole->geometry().height() * whole->devicePixelRatio()));
        const int half = width / 2;
        const auto geometry = [height](int w, int x) {
            return QStringLiteral("%1/%2x%3/%4+%5+0").arg(w).arg(w / 4).arg(height).arg(height / 4).arg(x);
        };
        if (QString failed = xrandr({ QStringLiteral("--setmonitor"), leftName(), geometry(half, 0),
                QStringLiteral("screen") });
            !failed.isEmpty())
            return failed;
        m_made << leftName();
        if (QString failed = xrandr(
                { QStringLiteral("--setmonitor"), rightName(), geometry(width - half, half), QStringLiteral("none") });
            !failed.isEmpty())
            return failed;
        m_made << rightName();
        return {};
    }

    /// Takes a monitor away, as unplugging its screen does.
    QString remove(const QString &name)
    {
        m_made.removeAll(name);
        return xrandr({ QStringLiteral("--delmonitor"), name });
    }

    /// The display as one screen again.
    void join()
    {
        while (!m_made.isEmpty())
            remove(m_made.constLast());
    }

private:
    static QString xrandr(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("xrandr"), arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("xrandr %1 failed: %2")
                .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return {};
    }

    /// The monitors made, to take away again.
    QStringList m_made;
};

} // namespace tunestead::testing
