/*
 * Turns Last.fm failures into error values, each with a message for the user, a description for
 * logs and a flag telling whether the failure may pass by itself. The named factories all go
 * through the one private constructor, and fromServiceError picks among them by the service's
 * numeric code. Kind, service code and detail are what operator== compares; the two texts and the
 * transient flag take no part in it.
 */
#include "app/channels/lastfm/lastfm_error.h"

namespace tunestead {

namespace {

// Code 9 turns "invalidSessionKey" into "invalidSessionKey(code: 9)"; without a code the bare name
// stays.
QString withCode(const QString &name, std::optional<qint64> code)
{
    return code ? name + QStringLiteral("(code: ") + QString::number(*code) + QLatin1Char(')') : name;
}

} // namespace

LastFMError::LastFMError(
    Kind kind, QString message, QString description, bool transient, QString detail, std::optional<qint64> serviceCode)
    : ChannelError(std::move(message), std::move(description), transient)
    , m_kind(kind)
    , m_detail(std::move(detail))
    , m_serviceCode(serviceCode)
{
    // Set in the shared constructor so that both kinds carry the mark whichever factory builds
    // them. An expired session does not get it.
    if (kind == Kind::notAuthenticated || kind == Kind::apiCredentialsMissing)
        setAwaitsSetUp();
}

LastFMError LastFMError::trackIgnored(const QString &reason)
{
    return LastFMError(Kind::trackIgnored, QStringLiteral("Track ignored by Last.fm: ") + reason,
        QStringLiteral("trackIgnored(reason: ") + reason + QLatin1Char(')'), false, reason);
}

LastFMError LastFMError::apiError(qint64 code, const QString &message)
{
    return LastFMError(Kind::apiError,
        QStringLiteral("Last.fm API error ") + QString::number(code) + QStringLiteral(": ") + message,
        QStringLiteral("apiError(code: ") + QString::number(code) + QStringLiteral(", message: ") + message
            + QLatin1Char(')'),
        false, message, code);
}

LastFMError LastFMError::networkError(const QString &underlyingDescription, bool transient)
{
    // The caller decides on transient, because the text alone cannot tell a passing failure from a
    // lasting one. The detail keeps that text without the prefix.
    return LastFMError(Kind::networkError, QStringLiteral("Network error: ") + underlyingDescription,
        QStringLiteral("networkError(underlying: ") + underlyingDescription + QLatin1Char(')'), transient,
        underlyingDescription);
}

LastFMError LastFMError::notAuthenticated()
{
    return LastFMError(Kind::notAuthenticated, QStringLiteral("Not authenticated with Last.fm"),
        QStringLiteral("notAuthenticated"), false);
}

LastFMError LastFMError::invalidSessionKey(std::optional<qint64> serviceCode)
{
    // The code is kept, so errors built from 4 and from 9 share one message but do not compare
    // equal.
    return LastFMError(Kind::invalidSessionKey, QStringLiteral("Last.fm session has expired"),
        withCode(QStringLiteral("invalidSessionKey"), serviceCode), false, {}, serviceCode);
}

LastFMError LastFMError::rateLimitExceeded(std::optional<qint64> serviceCode)
{
    return LastFMError(Kind::rateLimitExceeded, QStringLiteral("Last.fm rate limit exceeded"),
        withCode(QStringLiteral("rateLimitExceeded"), serviceCode), true, {}, serviceCode);
}

LastFMError LastFMError::serviceOffline(std::optional<qint64> serviceCode)
{
    return LastFMError(Kind::serviceOffline, QStringLiteral("Last.fm service is temporarily offline"),
        withCode(QStringLiteral("serviceOffline"), serviceCode), true, {}, serviceCode);
}

LastFMError LastFMError::apiCredentialsMissing()
{
    return LastFMError(Kind::apiCredentialsMissing,
        QStringLiteral("Last.fm is not set up: enter your Last.fm API key and shared secret in the Last.fm "
                       "channel settings"),
        QStringLiteral("apiCredentialsMissing"), false);
}

LastFMError LastFMError::fromServiceError(qint64 code, const QString &message)
{
    switch (code) {
    case 4: // authentication failed
    case 9: // invalid session key
        return invalidSessionKey(code);
    case 29: // rate limit exceeded
        return rateLimitExceeded(code);
    case 11: // service offline
    case 16: // temporary error processing the request
        return serviceOffline(code);
    default:
        break;
    }
    // The service's own text is kept only on this path; the cases above replace it with a fixed
    // message. The result is not transient.
    return apiError(code, message);
}

} // namespace tunestead
