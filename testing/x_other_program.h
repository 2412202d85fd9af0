#pragma once

// Another program on an X display, for the tests of what the program asks of the desktop there.

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace tunestead::testing {

/// Another program on the display: a connection of its own with one window, and what it hears on
/// the root window (the startup-notification messages, the activation requests), as a desktop's
/// launcher and window manager hear them.
class OtherProgram
{
    template<typename Reply> using XReply = std::unique_ptr<Reply, decltype(&std::free)>;
    static constexpr int kWaitMs = 10000;

public:
    /// On `display` (":N"), or DISPLAY's when empty.
    explicit OtherProgram(const QString &display = {})
        : m_connection(xcb_connect(display.isEmpty() ? nullptr : display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootMask);
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = { 0xffffff, XCB_EVENT_MASK_PROPERTY_CHANGE };
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 150, 120, 700, 560, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const QByteArray title = "another program";
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
            uint32_t(title.size()), title.constData());
        xcb_flush(m_connection);
    }
    ~OtherProgram() { xcb_disconnect(m_connection); }
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    bool connected() const { return !xcb_connection_has_error(m_connection); }
    xcb_window_t window() const { return m_window; }
    void show()
    {
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    /// The X server's time now, as a launcher reads it for the id it makes.
    quint32 serverTime()
    {
        const xcb_atom_t property = atom("TUNESTEAD_TEST_TIME");
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, property, XCB_ATOM_STRING, 8, 0, "");
        xcb_flush(m_connection);
        quint32 time = 0;
        // No answer in time leaves 0, which the caller's id then carries.
        (void)QTest::qWaitFor([&] {
            read([&](const xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                    const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                    if (notify->window == m_window && notify->atom == property)
                        time = notify->time;
                }
            });
            return time != 0;
        }, kWaitMs);
        return time;
    }
    /// Marks the user's last action in this program at `time`, as GTK and Qt mark each click and
    /// key on their windows (_NET_WM_USER_TIME), which a window manager's focus-stealing
    /// prevention weighs a later request against.
    void setUserTime(quint32 time)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_USER_TIME"),
            XCB_ATOM_CARDINAL, 32, 1, &time);
        xcb_flush(m_connection);
    }
    /// Changes a property of `window` (another program's), which sends its owner an event
    /// stamped with the X server's time now.
    void touch(xcb_window_t window, const char *property)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, window, atom(property), XCB_ATOM_STRING, 8, 0, "");
        xcb_flush(m_connection);
    }
    /// Asks the window manager to minimize `window`, as a panel's or pager's button does.
    void minimize(xcb_window_t window)
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_CHANGE_STATE");
        event.data.data32[0] = 3; // IconicState
        xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
            reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }
    /// The startup-notification messages heard so far, whole.
    QByteArrayList startupMessages()
    {
        read({});
        return m_messages;
    }
    /// The window's _NET_STARTUP_ID.
    QByteArray startupIdOf(xcb_window_t window)
    {
        const XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection,
                                                         xcb_get_property(m_connection, 0, window,
                                                             atom("_NET_STARTUP_ID"), atom("UTF8_STRING"), 0, 256),
                                                         nullptr),
            &std::free);
        if (!reply)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
            xcb_get_property_value_length(reply.get()));
    }
    /// Also hears when the window manager changes `window`'s WM_STATE (it maps a window it
    /// restores, then says it is in the normal state), in order with the requests.
    void watch(xcb_window_t window)
    {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_watched << window;
    }
    /// What was heard of a watched `window` so far, in order: "WM_STATE" for a change of its
    /// state, "activate TIME" for an activation request.
    QByteArrayList heardOf(xcb_window_t window)
    {
        read({});
        return m_heard.value(window);
    }
    /// The times of the activation requests heard so far for `window`.
    QList<quint32> activationTimes(xcb_window_t window)
    {
        read({});
        return m_activations.values(window);
    }

private:
    void read(const std::function<void(const xcb_generic_event_t *)> &also)
    {
        const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN");
        const xcb_atom_t more = atom("_NET_STARTUP_INFO");
        const xcb_atom_t activate = atom("_NET_ACTIVE_WINDOW");
        const xcb_atom_t state = atom("WM_STATE");
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const XReply<xcb_generic_event_t> owned(event, &std::free);
            if (also)
                also(event);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                if (notify->atom == state && m_watched.contains(notify->window))
                    m_heard[notify->window] << "WM_STATE";
            }
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue;
            const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if (message->type == activate) {
                m_activations.insert(message->window, message->data.data32[1]);
                if (m_watched.contains(message->window))
                    m_heard[message->window] << "activate " + QByteArray::number(message->data.data32[1]);
            } else if (message->type == begin || message->type == more) {
                QByteArray &partial = m_partial[message->window];
                if (message->type == begin)
                    partial.clear();
                const QByteArray piece(reinterpret_cast<const char *>(message->data.data8), 20);
                const qsizetype end = piece.indexOf('\0');
                partial += end < 0 ? piece : piece.left(end);
                if (end >= 0)
                    m_messages << std::exchange(partial, QByteArray());
            }
        }
    }
    xcb_atom_t atom(const char *name)
    {
        const XReply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    QByteArrayList m_messages;
    QHash<xcb_window_t, QByteArray> m_partial;
    QMultiHash<xcb_window_t, quint32> m_activations;
    QList<xcb_window_t> m_watched;
    QHash<xcb_window_t, QByteArrayList> m_heard;
};

} // namespace tunestead::testing
