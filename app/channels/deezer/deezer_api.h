#pragma once

#include "app/channels/deezer/deezer_error.h"
#include "app/channels/deezer/deezer_track_response.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/http/http_session.h"
#include "kit/http/jittered_retry_policy.h"
#include "kit/settings/setting_key.h"

#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// Looks a track up in the public Deezer catalogue by its ISRC: its Deezer identifier, page,
/// release year, album and cover. No account or key is needed.
///
/// Deezer reports some failures inside a normal answer ("error" with a code); a rate limit
/// reported that way is tried again up to 4 times after about 3, 6, 12 and 24 seconds (each
/// within 20 %), on the injected clock. Failures of the request itself are retried by the HTTP
/// retry policy only.
class DeezerAPI
{
public:
    static constexpr int maxInBodyRetries = 4;

    /// "deezerAPIBaseURL", default "https://api.deezer.com".
    static SettingKey<QString> baseURLSetting();

    /// `clock` carries the waits between in-body retries and must outlive the API.
    DeezerAPI(HttpSession session, QString baseURL, JitteredRetryPolicy enrichmentRetrier, std::shared_ptr<Clock> clock,
        JitterSource jitter = {});

    /// The track, or none when the answer carries no usable track. Throws `DeezerError`: a
    /// cancellation while a request runs ends in `apiError` with code -1; a cancellation during a
    /// wait between in-body retries throws `CancelledError` without a log line.
    QCoro::Task<std::optional<DeezerTrackResult>> lookupTrack(
        QString isrc, std::optional<QUuid> trackID, CancellationToken token = {}) const;

    /// The base URL followed by "/track/isrc:" and the ISRC as one path segment: an ISRC is
    /// letters and digits only, and anything else is escaped so it cannot reach another route.
    QUrl trackURL(const QString &isrc) const;
    /// min(30, max(0, b + 0.2 b u)) seconds with b = 3 * 2^retry and u from the jitter source.
    double inBodyRetryDelay(int retry) const;

    /// The HTTP failure as the lookup reports it.
    static DeezerError errorForFailure(const std::exception_ptr &failure);
    /// The in-body error object as the lookup reports it.
    static DeezerError errorForBody(const DeezerErrorResponse &error);

private:
    HttpSession m_session;
    QString m_baseURL;
    JitteredRetryPolicy m_enrichmentRetrier;
    std::shared_ptr<Clock> m_clock;
    JitterSource m_jitter;
};

} // namespace tunestead
