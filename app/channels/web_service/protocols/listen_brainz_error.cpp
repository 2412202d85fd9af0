/*
 * Turns failures of ListenBrainz calls into one exception type that carries a message, a plain
 * form for log lines and a flag for whether a retry may help. Named factories fix these values for
 * each case, while `fromHttpError` chooses between them for a failed request. It tests in a fixed
 * order: a web page in place of an answer, a failure without a status, a reason stated by the
 * service, and last the bare status. `servesNoSuchEndpoint` later reads the kind and code back out
 * of a stored exception.
 */
#include "app/channels/web_service/protocols/listen_brainz_error.h"

#include "app/channels/web_service/service_endpoint.h"
#include "app/channels/web_service/web_service_support.h"

namespace tunestead {

ListenBrainzError::ListenBrainzError(
    Kind kind, QString message, QString plain, bool transient, int code, QString detail)
    : ChannelError(std::move(message), std::move(plain), transient)
    , m_kind(kind)
    , m_code(code)
    , m_detail(std::move(detail))
{
    // Only these two kinds are marked as waiting for set-up. A rejected token (`invalidToken`) is
    // not, although it also concerns the credentials.
    if (kind == Kind::notAuthenticated || kind == Kind::notConfigured)
        setAwaitsSetUp();
}

// The code and message are kept raw beside the two texts, so equality and `servesNoSuchEndpoint`
// need not parse them. Code 404 with "Not Found" reads "ListenBrainz API error 404: Not Found".
// Both values go into one `arg` call, which replaces in a single pass, so a "%1" inside the
// service's message stays as it is.
ListenBrainzError ListenBrainzError::apiError(int code, const QString &message, bool transient)
{
    return ListenBrainzError(Kind::apiError,
        QStringLiteral("ListenBrainz API error %1: %2").arg(QString::number(code), message),
        QStringLiteral("apiError(code: %1, message: %2)").arg(QString::number(code), message), transient, code,
        message);
}

// The description is stored as the detail, but `operator==` skips the detail for this kind: two
// network errors are equal whatever their texts say.
ListenBrainzError ListenBrainzError::networkError(const HttpError &underlying)
{
    return ListenBrainzError(Kind::networkError, QStringLiteral("Network error: ") + underlying.description(),
        QStringLiteral("networkError(underlying: %1)").arg(underlying.description()), isTransientFailure(underlying), 0,
        underlying.description());
}

ListenBrainzError ListenBrainzError::notConfigured()
{
    return ListenBrainzError(Kind::notConfigured, QStringLiteral("LB-compatible channel has not been configured"),
        QStringLiteral("notConfigured"), false);
}

ListenBrainzError ListenBrainzError::notAuthenticated()
{
    return ListenBrainzError(Kind::notAuthenticated, QStringLiteral("Not authenticated with ListenBrainz"),
        QStringLiteral("notAuthenticated"), false);
}

ListenBrainzError ListenBrainzError::invalidToken()
{
    return ListenBrainzError(
        Kind::invalidToken, QStringLiteral("ListenBrainz token is invalid"), QStringLiteral("invalidToken"), false);
}

ListenBrainzError ListenBrainzError::rateLimitExceeded()
{
    return ListenBrainzError(Kind::rateLimitExceeded, QStringLiteral("ListenBrainz rate limit exceeded"),
        QStringLiteral("rateLimitExceeded"), true);
}

ListenBrainzError ListenBrainzError::serviceOffline(bool transient)
{
    return ListenBrainzError(Kind::serviceOffline, QStringLiteral("ListenBrainz service is temporarily offline"),
        QStringLiteral("serviceOffline"), transient);
}

ListenBrainzError ListenBrainzError::invalidResponse()
{
    return ListenBrainzError(Kind::invalidResponse, QStringLiteral("Invalid response from ListenBrainz"),
        QStringLiteral("invalidResponse"), false);
}

// `delivered` shapes only the two texts and is not stored, so both variants compare equal.
ListenBrainzError ListenBrainzError::recordingUnknown(bool delivered)
{
    return ListenBrainzError(Kind::recordingUnknown,
        delivered ? QStringLiteral("ListenBrainz did not list the listen when asked for it, and the track has no "
                                   "MusicBrainz recording")
                  : QStringLiteral("The listen has not reached ListenBrainz yet, and the track has no MusicBrainz "
                                   "recording"),
        QStringLiteral("recordingUnknown(delivered: %1)")
            .arg(delivered ? QStringLiteral("true") : QStringLiteral("false")),
        false);
}

ListenBrainzError ListenBrainzError::msidUnknown()
{
    return ListenBrainzError(Kind::msidUnknown,
        QStringLiteral("ListenBrainz did not list the listen when asked for it, and a delete needs the listen's MSID"),
        QStringLiteral("msidUnknown"), false);
}

// Shares its kind with `invalidResponse()`, and with code and detail left at their defaults the
// two compare equal; only the texts tell them apart.
ListenBrainzError ListenBrainzError::webPageAnswer(const QString &summary)
{
    return ListenBrainzError(Kind::invalidResponse, webPageAnswerMessage(), webPageAnswerPlainForm(summary), false);
}

namespace {

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const RefusalCases<ListenBrainzError::Kind> &listenbrainzCases()
{
    using Kind = ListenBrainzError::Kind;
    static const RefusalCases<Kind> cases { { Kind::serviceOffline, QStringLiteral("serviceOffline") },
        { Kind::rateLimitExceeded, QStringLiteral("rateLimitExceeded") },
        { Kind::invalidToken, QStringLiteral("invalidToken") }, { Kind::apiError, QStringLiteral("apiError") }, false };
    return cases;
}

} // namespace

ListenBrainzError ListenBrainzError::fromHttpError(const HttpError &error)
{
    // Has to come before the kind test below, which would otherwise report such an answer as a
    // network or API error.
    if (const std::optional<QString> page = webPageAnswerSummary(error))
        return webPageAnswer(*page);
    if (error.kind() != HttpError::Kind::unacceptableStatus)
        return networkError(error);
    const int status = error.statusCode();
    // Publishing backs off on what kit/http counts as passing (408, 429, 500, 502 to 504) and
    // counts the rest as attempts.
    const bool transient = isTransientFailure(error);
    // What the service said beats what its status usually means: a 500 with a reason is no
    // outage, and a 401 on one call may name something other than the token.
    if (const std::optional<QString> reason = serviceReason(error)) {
        const auto &[kind, name] = listenbrainzCases().forStatus(status);
        const StatedRefusal said = statedRefusal(QStringLiteral("ListenBrainz"), name, status, *reason);
        // Calls the constructor directly because the factories would put in their own texts.
        // Unlike `invalidToken()` or `serviceOffline()`, the result keeps the status as its code
        // and the reason as its detail, whichever kind was chosen.
        return ListenBrainzError(kind, said.message, said.plainForm, transient, status, *reason);
    }
    switch (status) {
    case 500:
    case 502:
    case 503:
    case 504:
        return serviceOffline(transient);
    case 401:
        return invalidToken();
    case 429:
        return rateLimitExceeded();
    default:
        break;
    }
    // A 404, 405 or 501 without a stated reason ends here with its code kept, which is what
    // `servesNoSuchEndpoint` looks for.
    return apiError(status, unacceptableStatusText(status), transient);
}

// Rethrows the stored exception to get its type back. `failure` must hold an exception, since
// `std::rethrow_exception` is undefined for a null pointer. Failures of another type end in the
// catch-all and give false, so none escapes to the caller.
bool servesNoSuchEndpoint(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ListenBrainzError &error) {
        return error.kind() == ListenBrainzError::Kind::apiError
            && (error.code() == 404 || error.code() == 405 || error.code() == 501);
    } catch (...) {
        return false;
    }
}

} // namespace tunestead
