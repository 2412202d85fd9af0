/*
 * Creates look-up errors through one factory per kind and words each of them twice, as a sentence
 * for the user and as a case-like form for logs.
 */
#include "app/channels/deezer/deezer_error.h"

namespace tunestead {

// The text for what() is encoded once here, so the returned pointer stays valid as long as the
// object is unchanged. It must be initialised last, since message() reads the three members before
// it; `this->` is needed because the parameter hides the method.
DeezerError::DeezerError(Kind kind, int code, QString message)
    : m_kind(kind)
    , m_code(code)
    , m_message(std::move(message))
    , m_what(this->message().toUtf8())
{
}

DeezerError DeezerError::apiError(int code, const QString &message)
{
    return DeezerError(Kind::apiError, code, message);
}

DeezerError DeezerError::isrcNotFound()
{
    return DeezerError(Kind::isrcNotFound);
}

DeezerError DeezerError::rateLimitExceeded()
{
    return DeezerError(Kind::rateLimitExceeded);
}

DeezerError DeezerError::serviceOffline()
{
    return DeezerError(Kind::serviceOffline);
}

QString DeezerError::message() const
{
    switch (m_kind) {
    case Kind::apiError:
        // The number goes in first: a message that itself contains "%2" is then inserted last and
        // not searched for markers again.
        return QStringLiteral("Deezer API error %1: %2").arg(m_code).arg(m_message);
    case Kind::isrcNotFound:
        return QStringLiteral("ISRC not found in Deezer");
    case Kind::rateLimitExceeded:
        return QStringLiteral("Deezer rate limit exceeded");
    case Kind::serviceOffline:
        break;
    }
    return QStringLiteral("Deezer service is temporarily unavailable");
}

QString DeezerError::plainForm() const
{
    switch (m_kind) {
    case Kind::apiError:
        return QStringLiteral("apiError(code: %1, message: \"%2\")").arg(m_code).arg(m_message);
    case Kind::isrcNotFound:
        return QStringLiteral("isrcNotFound");
    case Kind::rateLimitExceeded:
        return QStringLiteral("rateLimitExceeded");
    case Kind::serviceOffline:
        break;
    }
    return QStringLiteral("serviceOffline");
}

} // namespace tunestead
