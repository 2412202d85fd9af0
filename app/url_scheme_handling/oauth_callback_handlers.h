#pragma once

#include <QUrl>

#include <functional>

namespace tunestead {

/// The sign-in callbacks that the channel settings pages install while they are shown: each
/// takes the whole callback URL of a browser sign-in. Empty while no page listens. Read, set
/// and called on the application thread only.
std::function<void(const QUrl &)> &activityPubOAuthCallbackHandler();
std::function<void(const QUrl &)> &spotifyOAuthCallbackHandler();

} // namespace tunestead
