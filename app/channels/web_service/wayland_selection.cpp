/*
 * Finds out whether the clipboard offers a given type by asking the compositor directly. A private
 * connection is opened, the registry's announcements yield a seat and the data-control manager,
 * and a device made from both then reports its offers and the selection. The listener callbacks
 * write what they hear into one `Reading` on the caller's stack and run only during the round
 * trips, so the result is judged after those. Everything bound is destroyed before the connection
 * is closed.
 */
#include "app/channels/web_service/wayland_selection.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QByteArrayList>
#include <QHash>

#include <cstring>

namespace tunestead::wayland {

namespace {

// Reached by the callbacks through their `data` pointer, so it has to outlive the round trips in
// which they run.
struct Reading
{
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    QHash<zwlr_data_control_offer_v1 *, QByteArrayList> offered;
    zwlr_data_control_offer_v1 *selection = nullptr;
    bool selectionAnnounced = false;
};

// Runs once for each global the compositor has. Only the first seat and the first manager are
// bound, so a second seat neither replaces nor leaks the first. Both are bound at version 1, which
// is enough for the regular selection.
void announced(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *reading = static_cast<Reading *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !reading->seat) {
        reading->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !reading->manager) {
        reading->manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
}

void withdrawn(void *, wl_registry *, uint32_t)
{
}

const wl_registry_listener kRegistryListener = { .global = announced, .global_remove = withdrawn };

void offerType(void *data, zwlr_data_control_offer_v1 *offer, const char *mimeType)
{
    static_cast<Reading *>(data)->offered[offer].append(QByteArray(mimeType));
}

const zwlr_data_control_offer_v1_listener kOfferListener = { .offer = offerType };

// The listener has to be attached within this very callback: the offer's types follow as its next
// events, and libwayland drops events for an object without a listener.
void dataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *reading = static_cast<Reading *>(data);
    reading->offered.insert(offer, {});
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, reading);
}

// `offer` is null when the clipboard is empty. The separate flag tells that case, an answer of
// `lacks`, from a compositor that has not reported yet, which stays `unknown`.
void selectionChanged(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *reading = static_cast<Reading *>(data);
    reading->selection = offer;
    reading->selectionAnnounced = true;
}

void finished(void *, zwlr_data_control_device_v1 *)
{
}

// Does nothing, but the listener needs an entry for each event that may arrive: libwayland aborts
// when it has to call a null handler.
void primarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *)
{
}

const zwlr_data_control_device_v1_listener kDeviceListener = {
    .data_offer = dataOffer, .selection = selectionChanged, .finished = finished, .primary_selection = primarySelection
};

} // namespace

SelectionAnswer selectionOffers(const QByteArray &mimeType)
{
    // Null selects the display named by the environment, or the default one.
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return SelectionAnswer::unknown;
    Reading reading;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &reading);
    // The compositor answers the round trip after it has announced its globals, so the manager and
    // the seat are set by now if they exist.
    wl_display_roundtrip(display);
    SelectionAnswer answer = SelectionAnswer::unknown;
    if (reading.manager && reading.seat) {
        zwlr_data_control_device_v1 *device
            = zwlr_data_control_manager_v1_get_data_device(reading.manager, reading.seat);
        zwlr_data_control_device_v1_add_listener(device, &kDeviceListener, &reading);
        // The compositor sends the selection at once, its types before it; a few round trips bound the wait.
        for (int trip = 0; trip < 3 && !reading.selectionAnnounced; ++trip) {
            // A negative result means the connection has failed; more trips would not help, and
            // without an announcement the answer stays `unknown`.
            if (wl_display_roundtrip(display) < 0)
                break;
        }
        if (reading.selectionAnnounced) {
            answer = reading.selection && reading.offered.value(reading.selection).contains(mimeType)
                ? SelectionAnswer::offers
                : SelectionAnswer::lacks;
        }
        // Covers each offer received, not only the selected one: those replaced meanwhile are
        // client-side objects too, and closing the display does not free them.
        for (auto offer = reading.offered.cbegin(); offer != reading.offered.cend(); ++offer)
            zwlr_data_control_offer_v1_destroy(offer.key());
        zwlr_data_control_device_v1_destroy(device);
    }
    // Outside the block above because one of the two may have been bound without the other.
    if (reading.manager)
        zwlr_data_control_manager_v1_destroy(reading.manager);
    if (reading.seat)
        wl_seat_destroy(reading.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answer;
}

} // namespace tunestead::wayland
