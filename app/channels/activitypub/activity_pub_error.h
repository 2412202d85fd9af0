#pragma once

#include "app/channels/channel_error.h"

#include <QString>

#include <exception>

namespace tunestead {

/// A failure of the Mastodon-compatible (ActivityPub) sign-in, client or channel. Its message is
/// the text the user sees; a network error is as passing as the failure it wraps.
class ActivityPubError : public ChannelError
{
public:
    enum class Kind
    {
        oauthFailed,
        postFailed,
        networkError,
        notAuthenticated,
        invalidServerURL,
        invalidHandle,
        serverNotReachable,
        oauthPendingClientMissing,
        tokenExpired,
        rateLimited,
        keychainWriteFailed,
    };

    /// "Authentication failed: " + message.
    static ActivityPubError oauthFailed(const QString &message);
    /// "Failed to post: " + message.
    static ActivityPubError postFailed(const QString &message);
    /// "Network error: " + the underlying failure's description.
    static ActivityPubError networkError(const std::exception &underlying);
    /// "Not connected to any ActivityPub server"
    static ActivityPubError notAuthenticated();
    /// "Invalid server URL"
    static ActivityPubError invalidServerURL();
    /// "Invalid Mastodon handle format. Use @username@server or server URL."
    static ActivityPubError invalidHandle();
    /// "Server is not reachable"
    static ActivityPubError serverNotReachable();
    /// "Authentication session expired. Please try again."
    static ActivityPubError oauthPendingClientMissing();
    /// "Connection expired. Please reconnect."
    static ActivityPubError tokenExpired();
    /// "Rate limited. Please try again later."
    static ActivityPubError rateLimited();
    /// "Could not save credentials. Please check Keychain access and try again."
    static ActivityPubError keychainWriteFailed();

    Kind kind() const { return m_kind; }

private:
    ActivityPubError(Kind kind, QString message, bool transient = false);

    Kind m_kind;
};

} // namespace tunestead
