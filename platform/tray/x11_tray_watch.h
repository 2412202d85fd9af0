#pragma once

#include <QObject>

#include <cstdint>

struct xcb_connection_t;
class QSocketNotifier;

namespace tunestead {

/// Follows the X11 system tray (XEmbed) of the display's default screen: the owner of the
/// `_NET_SYSTEM_TRAY_S<n>` selection, told by the MANAGER message a tray sends when it starts
/// and by its window's end when it goes. On a connection of its own, so Qt's is left alone;
/// without an X display (Wayland, offscreen) there is never a tray.
class X11TrayWatch : public QObject
{
    Q_OBJECT

public:
    /// `display` as in DISPLAY; empty: DISPLAY itself.
    explicit X11TrayWatch(const QByteArray &display = {}, QObject *parent = nullptr);
    ~X11TrayWatch() override;

    bool isTrayAvailable() const { return m_owner != 0; }

Q_SIGNALS:
    void trayAvailableChanged(bool available);

private:
    void readEvents();
    void checkOwner();
    uint32_t queryOwner();

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    uint32_t m_root = 0;
    uint32_t m_selection = 0;
    uint32_t m_manager = 0;
    uint32_t m_owner = 0;
};

} // namespace tunestead
