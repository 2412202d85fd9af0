#include "app/channels/spotify/spotify_sign_in_route.h"

#include "app/url_scheme_handling/oauth_callback_handlers.h"

namespace tunestead {

namespace {

/// The route that installed the handler now; an older route going away leaves a newer one in place.
std::weak_ptr<int> &installedRoute()
{
    static std::weak_ptr<int> route;
    return route;
}

} // namespace

SpotifySignInRoute::SpotifySignInRoute(std::function<void(SpotifyAuthFeature::Action)> send)
    : m_token(std::make_shared<int>(0))
{
    installedRoute() = m_token;
    spotifyOAuthCallbackHandler()
        = [send = std::move(send)](const QUrl &url) { send(SpotifyAuthFeature::OAuthCallbackReceived { url }); };
}

SpotifySignInRoute::~SpotifySignInRoute()
{
    if (installedRoute().lock() == m_token)
        spotifyOAuthCallbackHandler() = {};
}

} // namespace tunestead
