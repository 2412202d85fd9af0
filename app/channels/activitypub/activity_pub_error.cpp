/*
 * Builds each ActivityPub failure from a kind, the text the user sees and a flag telling whether
 * it may pass by itself. The constructor is private, so the factory functions fix which text and
 * flag go with a kind. Unreachable servers and rate limits are passing, a network error takes the
 * flag from its cause, and the rest are lasting.
 */
#include "app/channels/activitypub/activity_pub_error.h"

#include "kit/async/error_description.h"

namespace tunestead {

ActivityPubError::ActivityPubError(Kind kind, QString message, bool transient)
    : ChannelError(std::move(message), {}, transient)
    , m_kind(kind)
{
    // Set here rather than in the factory, so that the kind and this mark cannot come apart.
    if (kind == Kind::notAuthenticated)
        setAwaitsSetUp();
}

ActivityPubError ActivityPubError::oauthFailed(const QString &message)
{
    return { Kind::oauthFailed, QStringLiteral("Authentication failed: ") + message };
}

ActivityPubError ActivityPubError::postFailed(const QString &message)
{
    return { Kind::postFailed, QStringLiteral("Failed to post: ") + message };
}

ActivityPubError ActivityPubError::networkError(const std::exception &underlying)
{
    // Text and flag are both taken from the underlying failure now, because the failure itself is
    // not kept.
    return { Kind::networkError, QStringLiteral("Network error: ") + describe(underlying),
        isTransientFailure(underlying) };
}

ActivityPubError ActivityPubError::notAuthenticated()
{
    return { Kind::notAuthenticated, QStringLiteral("Not connected to any ActivityPub server") };
}

ActivityPubError ActivityPubError::invalidServerURL()
{
    return { Kind::invalidServerURL, QStringLiteral("Invalid server URL") };
}

ActivityPubError ActivityPubError::invalidHandle()
{
    return { Kind::invalidHandle,
        QStringLiteral("Invalid Mastodon handle format. Use @username@server or server URL.") };
}

ActivityPubError ActivityPubError::serverNotReachable()
{
    // Passing: the same request may succeed later without the user changing anything.
    return { Kind::serverNotReachable, QStringLiteral("Server is not reachable"), true };
}

ActivityPubError ActivityPubError::oauthPendingClientMissing()
{
    return { Kind::oauthPendingClientMissing, QStringLiteral("Authentication session expired. Please try again.") };
}

ActivityPubError ActivityPubError::tokenExpired()
{
    return { Kind::tokenExpired, QStringLiteral("Connection expired. Please reconnect.") };
}

ActivityPubError ActivityPubError::rateLimited()
{
    return { Kind::rateLimited, QStringLiteral("Rate limited. Please try again later."), true };
}

ActivityPubError ActivityPubError::keychainWriteFailed()
{
    return { Kind::keychainWriteFailed,
        QStringLiteral("Could not save credentials. Please check Keychain access and try again.") };
}

} // namespace tunestead
