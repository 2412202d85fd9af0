/*
 * Builds the errors of the Maloja channel and sorts HTTP failures into them. Each factory fixes
 * the kind, the message, the plain form and whether the failure is transient; the constructor adds
 * the set-up mark where it applies. `fromHttpError()` prefers a reason stated by the server and
 * falls back to fixed texts chosen by status.
 */
#include "app/channels/maloja/maloja_error.h"

#include "app/channels/web_service/service_endpoint.h"
#include "app/channels/web_service/web_service_support.h"

namespace tunestead {

MalojaError::MalojaError(Kind kind, QString message, QString plain, bool transient, qint64 code, QString detail)
    : ChannelError(std::move(message), std::move(plain), transient)
    , m_kind(kind)
    , m_code(code)
    , m_detail(std::move(detail))
{
    // Marks only a missing address or key. A key the server refused has the kind `invalidApiKey`
    // and does not get this mark here.
    if (kind == Kind::notAuthenticated || kind == Kind::notConfigured)
        setAwaitsSetUp();
}

MalojaError MalojaError::apiError(qint64 code, const QString &message, bool transient)
{
    // Both values go into one `arg` call, so a "%1" or "%2" within the server's message stays as
    // text; chained calls would replace it.
    return MalojaError(Kind::apiError, QStringLiteral("Maloja API error %1: %2").arg(QString::number(code), message),
        QStringLiteral("apiError(code: %1, message: %2)").arg(QString::number(code), message), transient, code,
        message);
}

MalojaError MalojaError::networkError(const HttpError &underlying)
{
    // Takes over the transience of the HTTP failure. The code is 0, so the cause can be read only
    // from the detail and the texts.
    return MalojaError(Kind::networkError, QStringLiteral("Network error: ") + underlying.description(),
        QStringLiteral("networkError(underlying: %1)").arg(underlying.description()), isTransientFailure(underlying), 0,
        underlying.description());
}

MalojaError MalojaError::notConfigured()
{
    return MalojaError(Kind::notConfigured, QStringLiteral("Maloja channel has not been configured"),
        QStringLiteral("notConfigured"), false);
}

MalojaError MalojaError::notAuthenticated()
{
    return MalojaError(Kind::notAuthenticated, QStringLiteral("No API key configured for Maloja"),
        QStringLiteral("notAuthenticated"), false);
}

MalojaError MalojaError::invalidApiKey()
{
    return MalojaError(
        Kind::invalidApiKey, QStringLiteral("Maloja API key is invalid"), QStringLiteral("invalidApiKey"), false);
}

MalojaError MalojaError::rateLimitExceeded()
{
    return MalojaError(Kind::rateLimitExceeded, QStringLiteral("Maloja rate limit exceeded"),
        QStringLiteral("rateLimitExceeded"), true);
}

MalojaError MalojaError::serviceOffline(bool transient)
{
    return MalojaError(Kind::serviceOffline, QStringLiteral("Maloja service is temporarily offline"),
        QStringLiteral("serviceOffline"), transient);
}

MalojaError MalojaError::invalidResponse()
{
    return MalojaError(Kind::invalidResponse, QStringLiteral("Invalid response from Maloja"),
        QStringLiteral("invalidResponse"), false);
}

MalojaError MalojaError::webPageAnswer(const QString &summary)
{
    // Has the same kind as `invalidResponse()`, so the two compare equal although their texts
    // differ.
    return MalojaError(Kind::invalidResponse, webPageAnswerMessage(), webPageAnswerPlainForm(summary), false);
}

namespace {

// The kinds and plain-form names to choose from by status when the server gave a reason. Built on
// first use and then shared, so the returned reference stays valid.
const RefusalCases<MalojaError::Kind> &malojaCases()
{
    using Kind = MalojaError::Kind;
    static const RefusalCases<Kind> cases { { Kind::serviceOffline, QStringLiteral("serviceOffline") },
        { Kind::rateLimitExceeded, QStringLiteral("rateLimitExceeded") },
        { Kind::invalidApiKey, QStringLiteral("invalidApiKey") }, { Kind::apiError, QStringLiteral("apiError") },
        true };
    return cases;
}

} // namespace

MalojaError MalojaError::fromHttpError(const HttpError &error)
{
    // Failures of another kind leave here, so the status is read only where there is one.
    if (error.kind() != HttpError::Kind::unacceptableStatus)
        return networkError(error);
    const int status = error.statusCode();
    const bool transient = isTransientFailure(error);
    // A stated reason wins over the fixed texts below, and is kept as the detail with the status
    // as the code. Without one, a 401 becomes `invalidApiKey()`, whose code is 0.
    if (const std::optional<QString> reason = serviceReason(error)) {
        const auto &[kind, name] = malojaCases().forStatus(status);
        const StatedRefusal said = statedRefusal(QStringLiteral("Maloja"), name, status, *reason);
        return MalojaError(kind, said.message, said.plainForm, transient, status, *reason);
    }
    switch (status) {
    case 401:
    case 403:
        return invalidApiKey();
    case 429:
        return rateLimitExceeded();
    case 500:
    case 502:
    case 503:
    case 504:
        // Passes the HTTP failure's own transience, since the default argument would make each of
        // these statuses transient.
        return serviceOffline(transient);
    default:
        break;
    }
    // A 404 without a reason, for example, ends here with code 404 and a message starting "Maloja
    // API error 404: ".
    return apiError(status, unacceptableStatusText(status), transient);
}

} // namespace tunestead
