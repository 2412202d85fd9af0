#pragma once

#include "app/channels/channel_error.h"
#include "kit/http/http_error.h"

#include <QString>

namespace tunestead {

/// A failure of a Maloja server or of the Maloja channel. Whether publishing retries it soon
/// follows the HTTP failure it came from (`isTransient()`).
class MalojaError : public ChannelError
{
public:
    enum class Kind
    {
        apiError,
        networkError,
        notConfigured,
        notAuthenticated,
        invalidApiKey,
        rateLimitExceeded,
        serviceOffline,
        invalidResponse,
    };

    static MalojaError apiError(qint64 code, const QString &message, bool transient = false);
    static MalojaError networkError(const HttpError &underlying);
    static MalojaError notConfigured();
    static MalojaError notAuthenticated();
    static MalojaError invalidApiKey();
    static MalojaError rateLimitExceeded();
    static MalojaError serviceOffline(bool transient = true);
    /// A 2xx answer that is not Maloja's "success".
    static MalojaError invalidResponse();
    /// A 2xx answer that is a web page or text, not the service's API: the address is wrong.
    /// `summary` is the answer's status, size and type, for the log.
    static MalojaError webPageAnswer(const QString &summary);

    /// No status: a network error; 401 and 403 an invalid key; 429 the rate limit; 500, 502,
    /// 503 and 504 the service offline; any other status an API error with the status text.
    static MalojaError fromHttpError(const HttpError &error);

    Kind kind() const { return m_kind; }
    qint64 code() const { return m_code; }
    const QString &detail() const { return m_detail; }
    QString plainForm() const { return description(); }

    /// Same case and, for `apiError`, the same code and message; network errors are all equal.
    bool operator==(const MalojaError &other) const
    {
        return m_kind == other.m_kind
            && (m_kind != Kind::apiError || (m_code == other.m_code && m_detail == other.m_detail));
    }

private:
    MalojaError(Kind kind, QString message, QString plain, bool transient, qint64 code = 0, QString detail = {});

    Kind m_kind;
    qint64 m_code = 0;
    QString m_detail;
};

} // namespace tunestead
