/*
 * Holds each sign-in callback in a function-local static and returns it by reference, so assigning
 * to the result installs or clears it.
 */
#include "app/url_scheme_handling/oauth_callback_handlers.h"

namespace tunestead {

std::function<void(const QUrl &)> &activityPubOAuthCallbackHandler()
{
    static std::function<void(const QUrl &)> handler;
    return handler;
}

std::function<void(const QUrl &)> &spotifyOAuthCallbackHandler()
{
    static std::function<void(const QUrl &)> handler;
    return handler;
}

} // namespace tunestead
