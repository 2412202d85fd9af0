#pragma once

#include "app/channels/spotify/spotify_auth_feature.h"

#include <functional>

namespace tunestead {

/// While it lives, every callback of the URL scheme's Spotify sign-in route
/// ("tunestead-beta://oauth/spotify") reaches `send` as `OAuthCallbackReceived`, on the
/// application thread. The Spotify settings page holds one while it is shown, over its
/// sign-in store; the route then drops callbacks again. A newer route replaces an older one.
class SpotifySignInRoute
{
public:
    explicit SpotifySignInRoute(std::function<void(SpotifyAuthFeature::Action)> send);
    ~SpotifySignInRoute();
    SpotifySignInRoute(const SpotifySignInRoute &) = delete;
    SpotifySignInRoute &operator=(const SpotifySignInRoute &) = delete;

private:
    std::shared_ptr<int> m_token;
};

} // namespace tunestead
