#include "app/ui/main_window/x11_startup_notification.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tunestead::x11 {

namespace {

xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

/// A value of a startup-notification message, quoted where it has a space, a quote or a backslash.
QByteArray quotedValue(const QByteArray &value)
{
    if (!value.contains(' ') && !value.contains('"') && !value.contains('\\'))
        return value;
    QByteArray quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

/// Broadcasts `message` on the root window in 20-byte pieces, as the startup-notification
/// protocol sends its messages; `sender` is a window of ours that names the sender.
void broadcast(xcb_connection_t *connection, xcb_window_t root, xcb_window_t sender, const QByteArray &message)
{
    const xcb_atom_t begin = atomNamed(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atomNamed(connection, "_NET_STARTUP_INFO");
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + offset, size_t(std::min<qsizetype>(20, message.size() - offset)));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&event));
    }
}

xcb_connection_t *xConnection()
{
    auto *native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (!window)
        return root;
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    return tree ? tree->root : root;
}

/// Asks the window manager, as an application, to activate `window` at the X time `time`.
void requestActivation(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window, quint32 time)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atomNamed(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1; // from an application
    event.data.data32[1] = time;
    event.data.data32[2] = XCB_NONE;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char *>(&event));
}

} // namespace

quint32 startupIdTime(const QByteArray &startupId)
{
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0)
        return 0;
    bool ok = false;
    const quint32 time = startupId.mid(at + 5).toUInt(&ok);
    return ok ? time : 0;
}

QByteArray removeMessage(const QByteArray &startupId)
{
    return "remove: ID=" + quotedValue(startupId) + '\0';
}

void takeStartupId(QWidget *window, const QByteArray &startupId, bool activate)
{
    xcb_connection_t *connection = xConnection();
    if (!connection || startupId.isEmpty())
        return;
    QWindow *handle = window ? window->windowHandle() : nullptr;
    if (!handle) {
        const xcb_window_t root = rootOf(connection, 0);
        const xcb_window_t sender = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, root, -100, -100, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // The launch is over: the desktop stops its "starting" cursor and forgets the sequence.
        broadcast(connection, root, sender, removeMessage(startupId));
        xcb_destroy_window(connection, sender);
        xcb_flush(connection);
        return;
    }
    const xcb_window_t own = xcb_window_t(handle->winId());
    const xcb_window_t root = rootOf(connection, own);
    // Mutter and KWin read the launch's sequence and its time off the window's id.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, own, atomNamed(connection, "_NET_STARTUP_ID"),
        atomNamed(connection, "UTF8_STRING"), 8, uint32_t(startupId.size()), startupId.constData());
    broadcast(connection, root, own, removeMessage(startupId));
    xcb_flush(connection);
    // Qt asks with the time of the last event it had, older than the user's last click
    // elsewhere: a window manager that prevents focus stealing refuses that.
    const quint32 time = startupIdTime(startupId);
    if (activate && time != 0) {
        requestActivation(connection, root, own, time);
        xcb_flush(connection);
    }
}

quint32 serverTime()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owned(connection, &xcb_disconnect);
    if (xcb_connection_has_error(connection))
        return 0;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, -100, -100, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t property = atomNamed(connection, "_TUNESTEAD_SERVER_TIME");
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(connection);
    quint32 time = 0;
    // The server answers a change of a window's own property at once; an error ends the wait.
    while (time == 0) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_wait_for_event(connection), &std::free);
        if (!event)
            break;
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
            if (notify->window == window && notify->atom == property)
                time = notify->time;
        }
    }
    return time;
}

void activateAt(QWidget *window, quint32 time)
{
    xcb_connection_t *connection = xConnection();
    QWindow *handle = window ? window->windowHandle() : nullptr;
    if (!connection || !handle || time == 0)
        return;
    const xcb_window_t own = xcb_window_t(handle->winId());
    requestActivation(connection, rootOf(connection, own), own, time);
    xcb_flush(connection);
}

} // namespace tunestead::x11
