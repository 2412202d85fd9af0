/*
 * Asks the compositor for one activation token over a short-lived connection and returns its text.
 * Both listeners write into a single `Asking` on the caller's stack, handed to them as user data,
 * and they run only while `wl_display_roundtrip` dispatches events. The registry has to be read
 * first, because the token request needs the global bound there.
 */
#include "app/ui/main_window/wayland_activation.h"

#include "xdg-activation-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstring>

namespace tunestead::wayland {

namespace {

struct Asking
{
    xdg_activation_v1 *activation = nullptr;
    QByteArray token;
    bool done = false;
};

void announced(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *asking = static_cast<Asking *>(data);
    // Only the first match is bound; a second would overwrite the pointer and lose the first
    // proxy.
    if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && !asking->activation)
        asking->activation = static_cast<xdg_activation_v1 *>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// Needed although empty: libwayland aborts when an event arrives for a null handler.
void withdrawn(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = { .global = announced, .global_remove = withdrawn };

void tokenDone(void *data, xdg_activation_token_v1 *, const char *token)
{
    auto *asking = static_cast<Asking *>(data);
    // The assignment copies the bytes, as `token` is valid only during the event.
    asking->token = token;
    asking->done = true;
}

const xdg_activation_token_v1_listener kTokenListener = { .done = tokenDone };

} // namespace

QByteArray ownActivationToken(const QByteArray &appId)
{
    // A connection of its own: a token serves whichever client presents it, and Qt's own
    // connection is not reachable through its public interface.
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return {};
    Asking asking;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &asking);
    // Returns after the globals were announced, so `activation` is settled here.
    wl_display_roundtrip(display);
    if (asking.activation) {
        xdg_activation_token_v1 *token = xdg_activation_v1_get_activation_token(asking.activation);
        xdg_activation_token_v1_add_listener(token, &kTokenListener, &asking);
        if (!appId.isEmpty())
            xdg_activation_token_v1_set_app_id(token, appId.constData());
        xdg_activation_token_v1_commit(token);
        // The compositor answers the commit at once; a few round trips bound the wait.
        for (int trip = 0; trip < 3 && !asking.done; ++trip) {
            if (wl_display_roundtrip(display) < 0)
                break;
        }
        xdg_activation_token_v1_destroy(token);
        xdg_activation_v1_destroy(asking.activation);
    }
    // Proxies belong to the connection and go before it.
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return asking.token;
}

} // namespace tunestead::wayland
