#include "platform/tray/x11_tray_watch.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tunestead {

namespace {

xcb_atom_t atomNamed(xcb_connection_t *connection, const QByteArray &name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

X11TrayWatch::X11TrayWatch(const QByteArray &display, QObject *parent)
    : QObject(parent)
{
    const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display;
    if (name.isEmpty())
        return;
    int screenNumber = 0;
    m_connection = xcb_connect(name.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_selection = atomNamed(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    m_manager = atomNamed(m_connection, "MANAGER");
    // A tray that starts tells the root window's StructureNotify listeners.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11TrayWatch::readEvents);
    checkOwner();
}

X11TrayWatch::~X11TrayWatch()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

uint32_t X11TrayWatch::queryOwner()
{
    xcb_get_selection_owner_reply_t *reply
        = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
    const uint32_t owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

void X11TrayWatch::checkOwner()
{
    uint32_t owner = queryOwner();
    while (owner) {
        // Its window's end is the tray's end. The tray may go before the server takes our interest
        // in it (another client's requests can come first), so the owner is asked again after it:
        // unchanged, any end from now on is told; changed, the new owner is watched instead.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, owner, XCB_CW_EVENT_MASK, &mask);
        const uint32_t confirmed = queryOwner();
        if (confirmed == owner)
            break;
        owner = confirmed;
    }
    if (owner == m_owner)
        return;
    const bool wasAvailable = m_owner != 0;
    m_owner = owner;
    if (wasAvailable != (owner != 0))
        Q_EMIT trayAvailableChanged(owner != 0);
}

void X11TrayWatch::readEvents()
{
    bool changed = false;
    do {
        changed = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            switch (event->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
                changed = changed || (message->type == m_manager && message->data.data32[1] == m_selection);
                break;
            }
            case XCB_DESTROY_NOTIFY:
                changed = changed || reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window == m_owner;
                break;
            default:
                break;
            }
        }
        if (xcb_connection_has_error(m_connection)) {
            // The display went away, and with it the tray.
            m_notifier->setEnabled(false);
            if (m_owner) {
                m_owner = 0;
                Q_EMIT trayAvailableChanged(false);
            }
            return;
        }
        // The owner's answer may come after more events, which the next round reads.
        if (changed)
            checkOwner();
    } while (changed);
}

} // namespace tunestead

#include "moc_x11_tray_watch.cpp"
