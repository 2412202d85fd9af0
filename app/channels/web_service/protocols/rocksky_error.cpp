/*
 * Turns the failures of the Rocksky service into one error value that carries a kind, a message
 * for people, a plain form for logs and a retry hint. Callers build errors through the static
 * factories, which funnel into the single private constructor. `fromHttpError` is the main path:
 * it sorts an HTTP failure step by step and hands it to one of those factories, or builds the
 * error itself when the server gave a reason.
 */
#include "app/channels/web_service/protocols/rocksky_error.h"

#include "app/channels/web_service/service_endpoint.h"
#include "app/channels/web_service/web_service_support.h"

namespace tunestead {

// Factories that pass no code or detail leave `code()` at 0 and `detail()` empty, so 0 means that
// no status was recorded.
RockskyError::RockskyError(Kind kind, QString message, QString plain, bool transient, int code, QString detail)
    : ChannelError(std::move(message), std::move(plain), transient)
    , m_kind(kind)
    , m_code(code)
    , m_detail(std::move(detail))
{
    // Only these two kinds wait for set-up; `invalidToken` does not set the flag.
    if (kind == Kind::notAuthenticated || kind == Kind::notConfigured)
        setAwaitsSetUp();
}

RockskyError RockskyError::apiError(int code, const QString &message, bool transient)
{
    // Both values go into one `arg` call, so a "%1" inside the server's message is not replaced in
    // turn. Code 404 with "Not Found" reads "Rocksky API error 404: Not Found".
    return RockskyError(Kind::apiError, QStringLiteral("Rocksky API error %1: %2").arg(QString::number(code), message),
        QStringLiteral("apiError(code: %1, message: %2)").arg(QString::number(code), message), transient, code,
        message);
}

RockskyError RockskyError::networkError(const HttpError &underlying)
{
    return RockskyError(Kind::networkError, QStringLiteral("Network error: ") + underlying.description(),
        QStringLiteral("networkError(underlying: %1)").arg(underlying.description()), isTransientFailure(underlying));
}

RockskyError RockskyError::notConfigured()
{
    return RockskyError(Kind::notConfigured, QStringLiteral("Rocksky channel has not been configured"),
        QStringLiteral("notConfigured"), false);
}

RockskyError RockskyError::notAuthenticated()
{
    return RockskyError(Kind::notAuthenticated, QStringLiteral("Not authenticated with Rocksky"),
        QStringLiteral("notAuthenticated"), false);
}

RockskyError RockskyError::invalidToken()
{
    return RockskyError(
        Kind::invalidToken, QStringLiteral("Rocksky token is invalid"), QStringLiteral("invalidToken"), false);
}

RockskyError RockskyError::rateLimitExceeded()
{
    return RockskyError(Kind::rateLimitExceeded, QStringLiteral("Rocksky rate limit exceeded"),
        QStringLiteral("rateLimitExceeded"), true);
}

RockskyError RockskyError::serviceOffline(bool transient)
{
    return RockskyError(Kind::serviceOffline, QStringLiteral("Rocksky service is temporarily offline"),
        QStringLiteral("serviceOffline"), transient);
}

RockskyError RockskyError::invalidResponse()
{
    return RockskyError(Kind::invalidResponse, QStringLiteral("Invalid response from Rocksky"),
        QStringLiteral("invalidResponse"), false);
}

RockskyError RockskyError::webPageAnswer(const QString &summary)
{
    // Shares its kind with `invalidResponse()`, so `kind()` cannot tell the two apart; the message
    // and plain form do.
    return RockskyError(Kind::invalidResponse, webPageAnswerMessage(), webPageAnswerPlainForm(summary), false);
}

namespace {

const RefusalCases<RockskyError::Kind> &rockskyCases()
{
    using Kind = RockskyError::Kind;
    static const RefusalCases<Kind> cases { { Kind::serviceOffline, QStringLiteral("serviceOffline") },
        { Kind::rateLimitExceeded, QStringLiteral("rateLimitExceeded") },
        { Kind::invalidToken, QStringLiteral("invalidToken") }, { Kind::apiError, QStringLiteral("apiError") }, false };
    return cases;
}

} // namespace

RockskyError RockskyError::fromHttpError(const HttpError &error)
{
    // This test must come first, because the branches below would otherwise claim the failure
    // under another kind.
    if (const std::optional<QString> page = webPageAnswerSummary(error))
        return webPageAnswer(*page);
    const bool transient = isTransientFailure(error);
    // A server that cannot be reached said nothing: calling that an API error blames the server.
    if (error.kind() == HttpError::Kind::transport)
        return networkError(error);
    if (error.kind() != HttpError::Kind::unacceptableStatus)
        return apiError(-1, error.description(), transient);
    const int status = error.statusCode();
    // A reason from the server takes precedence over the fixed texts of the switch. The error then
    // keeps the status as its code and the bare reason as its detail, while the message holds the
    // composed text.
    if (const std::optional<QString> reason = serviceReason(error)) {
        const auto &[kind, name] = rockskyCases().forStatus(status);
        const StatedRefusal said = statedRefusal(QStringLiteral("Rocksky"), name, status, *reason);
        return RockskyError(kind, said.message, said.plainForm, transient, status, *reason);
    }
    switch (status) {
    case 500:
    case 502:
    case 503:
    case 504:
        return serviceOffline(transient);
    // The token and rate limit errors carry their own fixed retry hint, false and true, so
    // `transient` plays no part in these two cases.
    case 401:
        return invalidToken();
    case 429:
        return rateLimitExceeded();
    default:
        break;
    }
    return apiError(status, unacceptableStatusText(status), transient);
}

} // namespace tunestead
