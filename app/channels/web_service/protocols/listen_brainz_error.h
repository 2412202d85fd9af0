#pragma once

#include "app/channels/channel_error.h"
#include "kit/http/http_error.h"

#include <QString>

namespace tunestead {

/// A failure of the ListenBrainz API, of a ListenBrainz-compatible server or of their channels.
/// Whether publishing retries it soon follows the HTTP failure it came from (`isTransient()`).
class ListenBrainzError : public ChannelError
{
public:
    enum class Kind
    {
        apiError,
        networkError,
        notConfigured,
        notAuthenticated,
        invalidToken,
        rateLimitExceeded,
        serviceOffline,
        invalidResponse,
        /// A like or delete that names no recording: the track has no MusicBrainz id and the
        /// listen no MSID (ListenBrainz had not taken it, or its look-up found nothing).
        recordingUnknown,
        /// A delete of a listen ListenBrainz took whose MSID is not known: ListenBrainz did not
        /// list it when asked, and a delete goes by the MSID alone.
        msidUnknown,
    };

    static ListenBrainzError apiError(int code, const QString &message, bool transient = false);
    static ListenBrainzError networkError(const HttpError &underlying);
    static ListenBrainzError notConfigured();
    static ListenBrainzError notAuthenticated();
    static ListenBrainzError invalidToken();
    static ListenBrainzError rateLimitExceeded();
    static ListenBrainzError serviceOffline(bool transient = true);
    static ListenBrainzError invalidResponse();
    /// `delivered`: ListenBrainz took the listen, but it could not be found there.
    static ListenBrainzError recordingUnknown(bool delivered);
    static ListenBrainzError msidUnknown();
    /// A 2xx answer that is a web page or text, not the service's API: the address is wrong.
    /// `summary` is the answer's status, size and type, for the log.
    static ListenBrainzError webPageAnswer(const QString &summary);

    /// The HTTP client's failure as the service's error: a 2xx answer that is a web page is
    /// `webPageAnswer`; another failure without a status a network error; 500, 502,
    /// 503 and 504 the service offline; 401 an invalid token; 429 the rate limit; any other
    /// status an API error with the status text.
    static ListenBrainzError fromHttpError(const HttpError &error);

    Kind kind() const { return m_kind; }
    /// The status of an `apiError`, else 0.
    int code() const { return m_code; }
    /// The message of an `apiError`, the underlying description of a `networkError`.
    const QString &detail() const { return m_detail; }

    /// The case name with its labelled values, as log lines write the error.
    QString plainForm() const { return description(); }

    bool operator==(const ListenBrainzError &other) const
    {
        return m_kind == other.m_kind && m_code == other.m_code
            && (m_kind == Kind::networkError || m_detail == other.m_detail);
    }

private:
    ListenBrainzError(Kind kind, QString message, QString plain, bool transient, int code = 0, QString detail = {});

    Kind m_kind;
    int m_code = 0;
    QString m_detail;
};

/// Whether a failure is a `ListenBrainzError` for an answer that the server has no such
/// endpoint (404, 405 or 501): many compatible servers take listens without serving them back.
bool servesNoSuchEndpoint(const std::exception_ptr &failure);

} // namespace tunestead
