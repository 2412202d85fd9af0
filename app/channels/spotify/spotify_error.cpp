/*
 * Builds the channel's error values. Each factory chooses a kind, a user text, a log text and a
 * transient flag and passes them to the private constructor; two factories then set a further flag
 * on the finished object. Those flags take no part in `operator==`.
 */
#include "app/channels/spotify/spotify_error.h"

namespace tunestead {

SpotifyError::SpotifyError(Kind kind, QString message, QString plain, bool transient, qint64 code, QString apiMessage)
    : ChannelError(std::move(message), std::move(plain), transient)
    , m_kind(kind)
    , m_code(code)
    , m_apiMessage(std::move(apiMessage))
{
}

// Only 408 sets the transient flag; 404, 500 and -1 do not. `code` and `message` are also kept as
// they came, since equality for this kind compares them.
SpotifyError SpotifyError::apiError(qint64 code, const QString &message)
{
    // Without a status the failure was the network's (or an answer that could not be read);
    // an answered 408 passes by itself too.
    return SpotifyError(Kind::apiError,
        QStringLiteral("Spotify API error ") + QString::number(code) + QStringLiteral(": ") + message,
        QStringLiteral("apiError(code: ") + QString::number(code) + QStringLiteral(", message: \"") + message
            + QStringLiteral("\")"),
        code == 408, code, message);
}

// The base class gets `false` whatever `transient` says; the answer is kept in
// `m_passingTransport`, which `isTransient()` adds to the base's. Two network errors compare equal
// even if description and `transient` differ.
SpotifyError SpotifyError::networkError(const QString &description, bool transient)
{
    SpotifyError error(Kind::networkError, QStringLiteral("Network error: ") + description,
        QStringLiteral("networkError(underlying: ") + description + QStringLiteral(")"), false);
    error.m_passingTransport = transient;
    return error;
}

// Equal to `apiError` with the same code and message, so only `isRevokedGrant()` tells them apart,
// not `kind()` or `==`.
SpotifyError SpotifyError::revokedGrant(qint64 code, const QString &message)
{
    SpotifyError error = apiError(code, message);
    error.m_revokedGrant = true;
    return error;
}

SpotifyError SpotifyError::invalidToken()
{
    return SpotifyError(Kind::invalidToken, QStringLiteral("Spotify access token is invalid or expired"),
        QStringLiteral("invalidToken"), false);
}

// Transient without condition, like `serviceOffline()`: both describe a state of the service, not
// of the request.
SpotifyError SpotifyError::rateLimited()
{
    return SpotifyError(
        Kind::rateLimited, QStringLiteral("Spotify rate limit exceeded"), QStringLiteral("rateLimited"), true);
}

SpotifyError SpotifyError::serviceOffline()
{
    return SpotifyError(Kind::serviceOffline, QStringLiteral("Spotify service is temporarily unavailable"),
        QStringLiteral("serviceOffline"), true);
}

SpotifyError SpotifyError::noResult()
{
    return SpotifyError(
        Kind::noResult, QStringLiteral("No matching track found on Spotify"), QStringLiteral("noResult"), false);
}

SpotifyError SpotifyError::notConfigured()
{
    return SpotifyError(Kind::notConfigured,
        QStringLiteral("Spotify is not configured — provide your API credentials in Settings"),
        QStringLiteral("notConfigured"), false);
}

SpotifyError SpotifyError::notAuthenticated()
{
    return SpotifyError(Kind::notAuthenticated,
        QStringLiteral("Spotify account not connected — complete OAuth in Settings"),
        QStringLiteral("notAuthenticated"), false);
}

} // namespace tunestead
