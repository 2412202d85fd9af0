/*
 * Asks the X server itself where a window's content lies, in two blocking round trips, then
 * converts the answer to Qt's coordinates; a failed step gives nullopt.
 */
#include "widget/window_system_position.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tunestead {

namespace {
// xcb allocates replies with malloc and leaves freeing to the caller.
template<typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;
}

std::optional<QPoint> windowSystemPosition(const QWidget &window)
{
    // The offscreen platform answers for X11 too, without a connection.
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    const QWindow *handle = window.windowHandle();
    // Without a platform window, winId() below would create one as a side effect.
    if (!connection || !handle || !handle->handle())
        return std::nullopt;
    const auto id = xcb_window_t(handle->winId());
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    if (!geometry)
        return std::nullopt;
    // The geometry's own x and y are relative to the parent, perhaps a frame, so only its root is
    // used.
    const XcbReply<xcb_translate_coordinates_reply_t> onRoot(
        xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr),
        &std::free);
    if (!onRoot)
        return std::nullopt;
    // The server counts device pixels; Qt scales them about the screen's corner.
    const QPoint native(onRoot->dst_x, onRoot->dst_y);
    const QScreen *screen = handle->screen();
    const qreal ratio = handle->devicePixelRatio();
    if (!screen || ratio == 1.0)
        return native;
    const QPoint corner = screen->geometry().topLeft();
    // With corner (1920, 0), ratio 2 and native (2120, 100), the offset (200, 100) halves, giving
    // (2020, 50).
    return corner + (QPointF(native - corner) / ratio).toPoint();
}

} // namespace tunestead
