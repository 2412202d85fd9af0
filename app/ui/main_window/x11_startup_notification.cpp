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
    auto *native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || startupId.isEmpty())
        return;
    xcb_connection_t *connection = native->connection();
    xcb_window_t root = 0;
    xcb_window_t own = 0;
    if (window && window->windowHandle()) {
        own = xcb_window_t(window->windowHandle()->winId());
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        root = screen->root;
        const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, own), nullptr), &std::free);
        if (tree)
            root = tree->root;
    } else {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    xcb_window_t sender = own;
    if (own) {
        // Mutter and KWin read the launch's sequence and its time off the window's id.
        const xcb_atom_t property = atomNamed(connection, "_NET_STARTUP_ID");
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, own, property, atomNamed(connection, "UTF8_STRING"), 8,
            uint32_t(startupId.size()), startupId.constData());
        const quint32 time = startupIdTime(startupId);
        // Qt asks with the time of the last event it had, older than the user's last click
        // elsewhere: a window manager that prevents focus stealing refuses that.
        if (activate && time != 0) {
            xcb_client_message_event_t event {};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = own;
            event.type = atomNamed(connection, "_NET_ACTIVE_WINDOW");
            event.data.data32[0] = 1; // from an application
            event.data.data32[1] = time;
            event.data.data32[2] = XCB_NONE;
            xcb_send_event(connection, 0, root,
                XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                reinterpret_cast<const char *>(&event));
        }
    } else {
        sender = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, root, -100, -100, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    // The launch is over: the desktop stops its "starting" cursor and forgets the sequence.
    broadcast(connection, root, sender, removeMessage(startupId));
    if (!own)
        xcb_destroy_window(connection, sender);
    xcb_flush(connection);
}

} // namespace tunestead::x11
