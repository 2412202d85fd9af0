#pragma once

#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <utility>

struct xcb_connection_t;

namespace tunestead::testing {

/// A private X display (Xvfb) for a test that checks what a program really shows, which the
/// offscreen platform cannot tell. It has a system tray, as a desktop has (a program without one
/// shows its main window at every start), unless started without; no window manager runs.
/// Needs Xvfb.
class PrivateXDisplay
{
public:
    PrivateXDisplay() = default;
    PrivateXDisplay(const PrivateXDisplay &) = delete;
    PrivateXDisplay &operator=(const PrivateXDisplay &) = delete;
    ~PrivateXDisplay() { stop(); }

    enum class Tray
    {
        now,
        later,
    };

    /// Empty when the display runs; otherwise why it could not be started. With `Tray::later`
    /// no tray runs until `claimSystemTray()`.
    QString start(Tray tray = Tray::now);
    /// Starts the tray, as a panel that comes after the programs does.
    void claimSystemTray();
    /// Ends the tray: its window goes, and with it the tray's selection.
    void releaseSystemTray();
    /// Asks the window titled `title` of process `pid` to close, as its close button does.
    /// False when there is no such window.
    bool closeWindow(qint64 pid, const QString &title);
    /// ":N", for DISPLAY.
    QString name() const { return m_name; }
    /// The titles of the top-level windows of process `pid` that are mapped and viewable now.
    QStringList visibleWindowTitles(qint64 pid) const;
    /// Whether process `pid` has asked the tray to take an icon of its: it found the tray.
    bool hasTrayIconOf(qint64 pid);

    /// The top-level window of process `pid` titled `title`, and where it is; 0 when there is none.
    std::pair<quint32, QRect> window(qint64 pid, const QString &title) const;
    /// Whether `window` is there and shown (mapped with its parents).
    bool isViewable(quint32 window) const;
    /// The window that has the keyboard's focus.
    quint32 focusedWindow() const;
    /// Gives `window` the keyboard's focus, as a click on it would with a window manager.
    void focus(quint32 window);
    /// A user's click of the first button at `place`, through the X server's test extension.
    void click(const QPoint &place);
    /// A user pressing the keys of `keysyms` in order, then letting them go in reverse; false
    /// when the keyboard has no key for one of them.
    bool type(const QList<quint32> &keysyms);
    void stop();

private:
    QProcess m_server;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
    quint32 m_tray = 0;
    /// The windows programs asked the tray to take.
    QList<quint32> m_trayIcons;
};

} // namespace tunestead::testing
