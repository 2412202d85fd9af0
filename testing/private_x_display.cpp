/*
 * Runs an Xvfb server for a test and, over one xcb connection to it, plays the parts of a desktop
 * around a program: the tray, the close button, the keyboard and the mouse. start() launches the
 * server, reads the display number from its output and connects; the methods that talk to the
 * server return early while there is no connection. Windows are looked up anew by process and
 * title through windowsOf() at each call, so nothing goes stale between calls. Requests without a
 * reply need an explicit flush, or they would wait in xcb's output buffer.
 */
#include "testing/private_x_display.h"

#include <QDeadlineTimer>
#include <QList>
#include <QStandardPaths>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace tunestead::testing {

namespace {

// Xvfb compiles its keymap and tries each display number in use before it names one: seconds
// on a machine busy with other builds. Past this bound something is wrong, not slow.
constexpr int kDisplayWaitMs = 60000;
// A server asked to end that has not ended by then is killed.
constexpr int kStopWaitMs = 10000;

// xcb allocates replies with malloc() and leaves them to the caller, so the deleter has to be
// free() and not delete.
template<typename Reply>
using OwnedXReply = std::unique_ptr<Reply, decltype(&std::free)>;

// Deduces the reply's type from the pointer. A null reply, which xcb gives on failure, is fine:
// unique_ptr then calls no deleter, and callers test the result.
template<typename Reply>
OwnedXReply<Reply> ownedReply(Reply *answer)
{
    return OwnedXReply<Reply>(answer, &std::free);
}

// The 0 is only_if_exists: an atom that nobody has used yet is created, so XCB_ATOM_NONE means
// that the request failed. Each call is a round trip to the server.
xcb_atom_t internedAtom(xcb_connection_t *connection, const char *name)
{
    const auto answer = ownedReply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Points into the connection's own setup data: it must not be freed and is valid only until the
// connection is closed.
xcb_screen_t *firstXScreen(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

/// The process a window says it belongs to (_NET_WM_PID), or -1.
qint64 windowProcess(xcb_connection_t *connection, xcb_window_t window)
{
    // The length asked for is 1, counted in units of 32 bits. A window without the property, or
    // with one of another type, answers with a value of 0 bytes and so fails the check for 4.
    const auto owner = ownedReply(xcb_get_property_reply(connection,
        xcb_get_property(connection, 0, window, internedAtom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!owner || xcb_get_property_value_length(owner.get()) != 4)
        return -1;
    return *static_cast<const uint32_t *>(xcb_get_property_value(owner.get()));
}

/// The top-level windows of process `pid`, with their titles; only the mapped ones when `viewableOnly`.
QList<std::pair<xcb_window_t, QString>> windowsOf(xcb_connection_t *c, qint64 pid, bool viewableOnly)
{
    QList<std::pair<xcb_window_t, QString>> found;
    const xcb_atom_t nameAtom = internedAtom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = internedAtom(c, "UTF8_STRING");
    // Only direct children of the root window are read. That is where a program's top-level
    // windows are while no window manager puts them into frames.
    const auto tree = ownedReply(xcb_query_tree_reply(c, xcb_query_tree(c, firstXScreen(c)->root), nullptr));
    if (!tree)
        return found;
    const xcb_window_t *windows = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t window = windows[i];
        if (viewableOnly) {
            const auto attributes
                = ownedReply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
            // A window can go away between the tree query and this request; the reply is then null
            // and the window is skipped.
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
        }
        if (windowProcess(c, window) != pid)
            continue;
        // 1024 is again in units of 32 bits, so up to 4096 bytes of title are read. A window that
        // has no _NET_WM_NAME is still listed, with an empty title.
        const auto title
            = ownedReply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, nameAtom, utf8, 0, 1024), nullptr));
        found.append({ window,
            title ? QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(title.get())),
                        xcb_get_property_value_length(title.get()))
                  : QString() });
    }
    return found;
}

/// The key that gives `keysym` in the keyboard's mapping, or 0.
xcb_keycode_t keycodeOf(xcb_connection_t *connection, quint32 keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    // For example, keycodes 8 to 255 give 255 - 8 + 1 = 248 keys, which still fits the quint8 of
    // the request.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const auto mapping = ownedReply(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, quint8(count)), nullptr));
    if (!mapping)
        return 0;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    // The keysyms lie in one array, perKey of them for each key. With min_keycode 8 and 7 symbols
    // per key, index 210 is key 30, column 0, so keycode 38. A match in a shifted column returns
    // the same key: a caller who wants that symbol has to hold Shift too.
    for (int key = 0; key < count; ++key) {
        for (int column = 0; column < perKey; ++column) {
            if (symbols[key * perKey + column] == keysym)
                return xcb_keycode_t(setup->min_keycode + key);
        }
    }
    return 0;
}

/// Takes the tray's selection as a tray does, so programs find one; what they dock stays where it is.
xcb_window_t takeTraySelection(xcb_connection_t *connection)
{
    xcb_screen_t *screen = firstXScreen(connection);
    const xcb_window_t tray = xcb_generate_id(connection);
    // A window of 1 by 1 pixel just outside the screen, and not mapped. It exists to own the
    // selection and to receive the docking requests.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, tray, screen->root, -1, -1, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t selection = internedAtom(connection, "_NET_SYSTEM_TRAY_S0");
    // Taken before the announcement goes out, so a program that reacts to the message already
    // finds an owner.
    xcb_set_selection_owner(connection, tray, selection, XCB_CURRENT_TIME);
    // The MANAGER message that X conventions ask of a new selection owner. It goes to the root
    // window, to the clients that selected structure events there, and names the selection and the
    // owning window.
    xcb_client_message_event_t announcement {};
    announcement.response_type = XCB_CLIENT_MESSAGE;
    announcement.format = 32;
    announcement.window = screen->root;
    announcement.type = internedAtom(connection, "MANAGER");
    announcement.data.data32[0] = XCB_CURRENT_TIME;
    announcement.data.data32[1] = selection;
    announcement.data.data32[2] = tray;
    xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&announcement));
    xcb_flush(connection);
    return tray;
}

} // namespace

QString PrivateXDisplay::start(Tray tray)
{
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
        return u"Xvfb is not installed (scripts/setup installs xvfb)"_s;
    // Xvfb picks a free display and writes its number to standard output once it takes clients.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start(u"Xvfb"_s,
        { u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s, u"tcp"_s });
    if (!m_server.waitForStarted(kDisplayWaitMs))
        return u"Xvfb did not start: "_s + m_server.errorString();
    // Started anew after the process runs, so naming a display has the full bound to itself.
    const QDeadlineTimer deadline(kDisplayWaitMs);
    QByteArray number;
    while (!number.endsWith('\n')) {
        if (m_server.state() == QProcess::NotRunning || deadline.hasExpired()) {
            const QString said = QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed();
            if (m_server.state() == QProcess::NotRunning)
                return u"Xvfb ended (status %1) before it named a display: "_s.arg(m_server.exitCode()) + said;
            return u"Xvfb named no display within %1 s: "_s.arg(kDisplayWaitMs / 1000) + said;
        }
        // Waits at most a second at a time, so the loop soon comes back to check that the server
        // still runs and that the deadline holds. Output is collected up to the newline: "99\n"
        // becomes the name ":99".
        m_server.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        number += m_server.readAllStandardOutput();
    }
    m_name = u":"_s + QString::fromLatin1(number.trimmed());
    m_connection = xcb_connect(m_name.toLocal8Bit().constData(), nullptr);
    // xcb_connect() returns an object even on failure, so the error is asked of it and not read
    // from a null pointer. stop() disconnects it in either case.
    if (xcb_connection_has_error(m_connection))
        return u"Could not connect to the display "_s + m_name;
    if (tray == Tray::now)
        claimSystemTray();
    return {};
}

void PrivateXDisplay::claimSystemTray()
{
    // Without effect while the tray is already held, so a second call makes no second window.
    if (m_connection && !m_tray)
        m_tray = takeTraySelection(m_connection);
}

void PrivateXDisplay::releaseSystemTray()
{
    if (!m_connection || !m_tray)
        return;
    xcb_destroy_window(m_connection, m_tray);
    xcb_flush(m_connection);
    // Cleared so that a later claimSystemTray() takes the selection again with a new window.
    m_tray = 0;
}

bool PrivateXDisplay::closeWindow(qint64 pid, const QString &title)
{
    if (!m_connection)
        return false;
    xcb_connection_t *c = m_connection;
    // Windows that are not mapped are included, and the title has to match exactly. The first
    // match gets the message.
    for (const auto &[window, name] : windowsOf(c, pid, false)) {
        if (name != title)
            continue;
        // What a window manager sends when the close button is pressed.
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = internedAtom(c, "WM_PROTOCOLS");
        // This is a request that the program may refuse or answer with a question: true means that
        // it was sent, not that the window closed.
        message.data.data32[0] = internedAtom(c, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(c);
        return true;
    }
    return false;
}

bool PrivateXDisplay::hasTrayIconOf(qint64 pid)
{
    if (!m_connection)
        return false;
    xcb_connection_t *c = m_connection;
    // Docking requests come to the tray's window, so to this connection.
    const xcb_atom_t opcode = internedAtom(c, "_NET_SYSTEM_TRAY_OPCODE");
    constexpr uint32_t requestDock = 0;
    // Drains what is queued without waiting. An event can be read only once, so the icon windows
    // are kept in m_trayIcons, where later calls find them, also when they ask about another
    // process.
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        const auto owned = ownedReply(event);
        // The top bit marks an event sent by another client, as docking requests are, and has to
        // be masked off before comparing.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        // In the system tray protocol data32[1] holds the operation and, for a docking request,
        // data32[2] the icon's window.
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (message->type == opcode && message->format == 32 && message->data.data32[1] == requestDock)
            m_trayIcons.append(message->data.data32[2]);
    }
    for (const quint32 icon : std::as_const(m_trayIcons)) {
        // The owner is asked for anew: an icon window that is gone gives -1 and no longer counts
        // for its process.
        if (windowProcess(c, icon) == pid)
            return true;
    }
    return false;
}

std::pair<quint32, QRect> PrivateXDisplay::window(qint64 pid, const QString &title) const
{
    if (!m_connection)
        return {};
    for (const auto &[window, name] : windowsOf(m_connection, pid, false)) {
        if (name != title)
            continue;
        // No window manager runs: a top-level window's place is on the root window.
        const auto geometry
            = ownedReply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        // No geometry means that the window went away after it was listed; the search then goes on
        // to the next one with that title.
        if (geometry)
            return { window, QRect(geometry->x, geometry->y, geometry->width, geometry->height) };
    }
    return {};
}

bool PrivateXDisplay::isViewable(quint32 window) const
{
    if (!m_connection)
        return false;
    const auto attributes = ownedReply(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

quint32 PrivateXDisplay::focusedWindow() const
{
    if (!m_connection)
        return XCB_WINDOW_NONE;
    const auto answer = ownedReply(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return answer ? answer->focus : xcb_window_t(XCB_WINDOW_NONE);
}

void PrivateXDisplay::focus(quint32 window)
{
    if (!m_connection)
        return;
    // POINTER_ROOT says where the focus goes if this window disappears. The X server refuses the
    // focus to a window that is not viewable, and nothing here reports that.
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
}

void PrivateXDisplay::click(const QPoint &place)
{
    if (!m_connection)
        return;
    // The pointer moves first, because the button events that follow carry no place and act where
    // the pointer is. Detail 0 makes the coordinates absolute on the root window.
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, firstXScreen(m_connection)->root,
        qint16(place.x()), qint16(place.y()), 0);
    for (const quint8 type : { quint8(XCB_BUTTON_PRESS), quint8(XCB_BUTTON_RELEASE) })
        xcb_test_fake_input(m_connection, type, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_flush(m_connection);
}

bool PrivateXDisplay::type(const QList<quint32> &keysyms)
{
    if (!m_connection)
        return false;
    // All keys are looked up before the first press, so a keysym the keyboard lacks leaves nothing
    // typed and no key held down.
    QList<xcb_keycode_t> keys;
    for (const quint32 keysym : keysyms) {
        const xcb_keycode_t key = keycodeOf(m_connection, keysym);
        if (!key)
            return false;
        keys << key;
    }
    for (const xcb_keycode_t key : keys)
        xcb_test_fake_input(m_connection, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    // For Control and L the server sees Control down, L down, L up, Control up, so the modifier
    // covers the whole stroke.
    for (qsizetype i = keys.size() - 1; i >= 0; --i)
        xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, keys[i], XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_flush(m_connection);
    return true;
}

QStringList PrivateXDisplay::visibleWindowTitles(qint64 pid) const
{
    QStringList titles;
    if (!m_connection)
        return titles;
    for (const auto &[window, title] : windowsOf(m_connection, pid, true))
        titles << title;
    return titles;
}

void PrivateXDisplay::stop()
{
    if (m_connection) {
        // Closing the connection also destroys the tray window made on it, so m_tray only needs to
        // be reset.
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        m_tray = 0;
    }
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(kStopWaitMs)) {
        m_server.kill();
        m_server.waitForFinished(kStopWaitMs);
    }
}

} // namespace tunestead::testing
