#pragma once

#include "app/channels/maloja/maloja_error.h"
#include "app/channels/web_service/service_endpoint.h"
#include "kit/async/cancellation.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// One scrobble as the Maloja channel gives it.
struct MalojaScrobblePayload
{
    QStringList artists;
    QString title;
    std::optional<QString> album;
    /// Whole seconds.
    std::optional<qint64> length;
    /// Seconds since 1970.
    std::optional<qint64> time;

    bool operator==(const MalojaScrobblePayload &) const = default;

    /// The request body: "key", "artists" (also when empty), "title", then "album", "length" and
    /// "time" only when present.
    QByteArray requestBody(const QString &apiKey) const;
};

/// The scrobble API of a Maloja server the user hosts; the base URL and the API key come with
/// every call. Lives on the GUI thread and must outlive the operations it runs.
class MalojaAPI
{
public:
    explicit MalojaAPI(
        std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate = {}, JitterSource jitter = {});

    /// Sends one scrobble. A 2xx answer whose "status" is "error" or "failure" is `invalidApiKey`
    /// when its type names the key or the authentication, else `apiError` with code 0; any other
    /// 2xx is delivered, and an answer other than "status": "success" is logged as a warning.
    QCoro::Task<void> submitScrobble(
        QString baseURL, QString apiKey, MalojaScrobblePayload payload, CancellationToken cancellation = {});

    const JitteredRetryPolicy &submissionRetrier() const { return m_submissionRetrier; }

private:
    ServiceEndpoint m_endpoint;
    JitteredRetryPolicy m_submissionRetrier;
};

} // namespace tunestead

Q_DECLARE_METATYPE(tunestead::MalojaScrobblePayload)
