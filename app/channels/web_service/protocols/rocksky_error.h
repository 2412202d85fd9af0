#pragma once

#include "app/channels/channel_error.h"
#include "kit/http/http_error.h"

#include <QString>

namespace tunestead {

/// A failure of a Rocksky server or of the Rocksky channels. Whether publishing retries it
/// soon follows the HTTP failure it came from (`isTransient()`).
class RockskyError : public ChannelError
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
    };

    static RockskyError apiError(int code, const QString &message, bool transient = false);
    /// "Network error: " and the HTTP client's description of the failed connection.
    static RockskyError networkError(const HttpError &underlying);
    static RockskyError notConfigured();
    static RockskyError notAuthenticated();
    static RockskyError invalidToken();
    static RockskyError rateLimitExceeded();
    static RockskyError serviceOffline(bool transient = true);
    static RockskyError invalidResponse();
    /// A 2xx answer that is a web page or text, not the service's API: the address is wrong.
    /// `summary` is the answer's status, size and type, for the log.
    static RockskyError webPageAnswer(const QString &summary);

    /// The HTTP client's failure as the service's error: a 2xx answer that is a web page is
    /// `webPageAnswer`; a failed connection a network error; another failure without a status
    /// (an answer that cannot be read) an API error of code -1 with the client's description;
    /// 500, 502, 503 and 504 the service offline; 401 an invalid token; 429 the rate limit; any
    /// other status an API error with the status text.
    static RockskyError fromHttpError(const HttpError &error);

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    const QString &detail() const { return m_detail; }
    /// The case name with its labelled values, as log lines write the error.
    QString plainForm() const { return description(); }

private:
    RockskyError(Kind kind, QString message, QString plain, bool transient, int code = 0, QString detail = {});

    Kind m_kind;
    int m_code = 0;
    QString m_detail;
};

} // namespace tunestead
