#pragma once

// An XEmbed system tray of the test's own on the X display the test runs on (DISPLAY), as trayer
// is: it owns the tray's selection, takes each icon a program asks it to dock into a slot of its
// panel window and tells the icon it is embedded. The panel lies where the test puts it, on one
// monitor or another.

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tunestead::testing {

class XEmbedTray
{
public:
    XEmbedTray() = default;
    XEmbedTray(const XEmbedTray &) = delete;
    XEmbedTray &operator=(const XEmbedTray &) = delete;
    ~XEmbedTray()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    /// Shows the panel at `panel` (in the X server's pixels) and takes the tray's selection.
    /// False when the display cannot be reached.
    bool start(const QRect &panel)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        // Override-redirect, as a panel's dock is: the window manager leaves it where it is.
        m_panel = xcb_generate_id(m_connection);
        const uint32_t panelValues[] = { screen->black_pixel, 1 };
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_panel, screen->root, int16_t(panel.x()),
            int16_t(panel.y()), uint16_t(panel.width()), uint16_t(panel.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, panelValues);
        xcb_map_window(m_connection, m_panel);
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(m_connection, m_panel, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t announcement {};
        announcement.response_type = XCB_CLIENT_MESSAGE;
        announcement.format = 32;
        announcement.window = screen->root;
        announcement.type = atom("MANAGER");
        announcement.data.data32[0] = XCB_CURRENT_TIME;
        announcement.data.data32[1] = selection;
        announcement.data.data32[2] = m_panel;
        xcb_send_event(m_connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&announcement));
        xcb_flush(m_connection);
        m_requests = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        QObject::connect(m_requests.get(), &QSocketNotifier::activated, m_requests.get(), [this] { takeRequests(); });
        return true;
    }

    /// The icons docked so far.
    QList<xcb_window_t> icons()
    {
        takeRequests();
        return m_icons;
    }

    /// Where `icon` lies inside its slot's window, and whether that window is the panel; an
    /// invalid rectangle once it is gone.
    QRect placeInPanel(xcb_window_t icon, bool *inPanel = nullptr)
    {
        using Tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>;
        using Geometry = std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>;
        const Tree tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, icon), nullptr), &std::free);
        const Geometry geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, icon), nullptr), &std::free);
        if (inPanel)
            *inPanel = tree && tree->parent == m_panel;
        if (!geometry)
            return {};
        return { geometry->x, geometry->y, geometry->width, geometry->height };
    }

    /// Where each icon goes in the panel: one slot after another from its left.
    static QPoint slot(int index) { return { 4 + index * 28, 4 }; }

private:
    xcb_atom_t atom(const char *name)
    {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    void takeRequests()
    {
        if (!m_connection)
            return;
        const xcb_atom_t opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
        constexpr uint32_t requestDock = 0;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue;
            const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if (message->type == opcode && message->format == 32 && message->data.data32[1] == requestDock)
                dock(message->data.data32[2]);
        }
    }

    void dock(xcb_window_t icon)
    {
        const QPoint place = slot(int(m_icons.size()));
        // Taken in, then laid out in its slot, as trays do.
        xcb_reparent_window(m_connection, icon, m_panel, 0, 0);
        const uint32_t slotGeometry[] = { uint32_t(place.x()), uint32_t(place.y()), 24, 24 };
        xcb_configure_window(m_connection, icon,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
            slotGeometry);
        xcb_map_window(m_connection, icon);
        // What an embedder tells its client once it holds it.
        xcb_client_message_event_t embedded {};
        embedded.response_type = XCB_CLIENT_MESSAGE;
        embedded.format = 32;
        embedded.window = icon;
        embedded.type = atom("_XEMBED");
        embedded.data.data32[0] = XCB_CURRENT_TIME;
        embedded.data.data32[1] = 0; // XEMBED_EMBEDDED_NOTIFY
        embedded.data.data32[3] = m_panel;
        xcb_send_event(m_connection, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&embedded));
        xcb_flush(m_connection);
        m_icons << icon;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_panel = 0;
    std::unique_ptr<QSocketNotifier> m_requests;
    QList<xcb_window_t> m_icons;
};

} // namespace tunestead::testing
