/*
 * Asks the catalogue for one track by ISRC and turns the answer into a track, an empty optional or
 * an error. lookupTrack runs in passes: a pass sends a request under the HTTP retry policy, and a
 * failed request or an undecodable body ends the look-up at once. An answer without an error
 * object gives the track or nothing, while one with a rate limit in its body leads to a wait on
 * the clock and another pass. errorForFailure and errorForBody translate the two sources of
 * failure into the same error kinds. The retry count lives in the coroutine, so look-ups do not
 * share it.
 */
#include "app/channels/deezer/deezer_api.h"

#include "basics/diagnosing/log_line.h"
#include "kit/async/generators.h"
#include "kit/http/http_error.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace tunestead {

namespace {

constexpr const char *kOperation = "lookupTrack(isrc:trackID:)";

// QtInfoMsg leaves debug output off by default and keeps the info lines of a look-up.
Q_LOGGING_CATEGORY(lcDeezerAPI, TUNESTEAD_BUNDLE_ID ".DeezerAPI", QtInfoMsg)

// A warning goes to the system log at error level and carries "🟡 " in the diagnostics log.
#define DEEZER_LOG(isWarning, message)                                                                                   \
    writeLogLine(lcDeezerAPI, (isWarning) ? LogLevel::error : LogLevel::info, (isWarning) ? LogMark::warning : LogMark::none, \
        message, QStringLiteral(__FILE__), kOperation, __LINE__)

QString logPrefix(const QString &isrc, const std::optional<QUuid> &trackID)
{
    // With no track identifier the ISRC marks the lines of a look-up, as in [GBUM71029604]
    // followed by a space.
    return trackID ? listenPrefix(*trackID) : u'[' + isrc + QStringLiteral("] ");
}

} // namespace

SettingKey<QString> DeezerAPI::baseURLSetting()
{
    return { QStringLiteral("deezerAPIBaseURL"), QStringLiteral("https://api.deezer.com") };
}

// An empty jitter source is replaced by systemJitter, so inBodyRetryDelay can call it without a
// check; calling an empty std::function would throw.
DeezerAPI::DeezerAPI(HttpSession session, QString baseURL, JitteredRetryPolicy enrichmentRetrier,
    std::shared_ptr<Clock> clock, JitterSource jitter)
    : m_session(std::move(session))
    , m_baseURL(std::move(baseURL))
    , m_enrichmentRetrier(std::move(enrichmentRetrier))
    , m_clock(std::move(clock))
    , m_jitter(jitter ? std::move(jitter) : JitterSource(systemJitter))
{
}

QUrl DeezerAPI::trackURL(const QString &isrc) const
{
    QString base = m_baseURL.trimmed();
    // Takes off every slash at the end, so the path added below starts with exactly one.
    while (base.endsWith(u'/'))
        base.chop(1);
    // Encoding turns a slash into %2F and a question mark into %3F, so the ISRC stays within one
    // path segment. StrictMode gives an invalid URL for a malformed address instead of repairing
    // it.
    return QUrl(base + QStringLiteral("/track/isrc:") + QString::fromLatin1(QUrl::toPercentEncoding(isrc)),
        QUrl::StrictMode);
}

double DeezerAPI::inBodyRetryDelay(int retry) const
{
    // Retry 0 with jitter -1 gives 3 - 0.6 = 2.4 seconds, and retry 3 with jitter 1 gives 24 + 4.8
    // = 28.8. lookupTrack passes 0 to 3, so with jitter between -1 and 1 the cap of 30 is not
    // reached.
    const double base = 3.0 * std::pow(2.0, retry);
    return std::min(30.0, std::max(0.0, base + 0.2 * base * m_jitter()));
}

// The handlers go from the particular types to std::exception, since the first match wins and a
// general one placed earlier could hide them. Code -1 marks a failure that has no HTTP status to
// show.
DeezerError DeezerAPI::errorForFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError &error) {
        if (error.kind() != HttpError::Kind::unacceptableStatus)
            return DeezerError::apiError(-1, error.description());
        const int status = error.statusCode();
        // Only these four server statuses count as offline; a 501, for example, falls through to
        // apiError with code 501.
        switch (status) {
        case 500:
        case 502:
        case 503:
        case 504:
            return DeezerError::serviceOffline();
        case 404:
            return DeezerError::isrcNotFound();
        case 429:
            return DeezerError::rateLimitExceeded();
        default:
            return DeezerError::apiError(status, QStringLiteral("Response status code was unacceptable: %1.").arg(status));
        }
    } catch (const DeezerDecodingError &error) {
        return DeezerError::apiError(-1, QStringLiteral("The answer could not be decoded: ") + error.description());
    } catch (const CancelledError &) {
        return DeezerError::apiError(-1, QStringLiteral("cancelled"));
    } catch (const std::exception &error) {
        return DeezerError::apiError(-1, QString::fromUtf8(error.what()));
    } catch (...) {
    }
    return DeezerError::apiError(-1, QStringLiteral("unknown failure"));
}

// A missing code becomes 0, which sets it apart from the -1 of a failed request. Of the results
// here, only rateLimitExceeded makes lookupTrack try again.
DeezerError DeezerAPI::errorForBody(const DeezerErrorResponse &error)
{
    const QString message = error.message.value_or(QStringLiteral("Unknown error"));
    if (!error.code)
        return DeezerError::apiError(0, message);
    switch (*error.code) {
    case 4:
        return DeezerError::rateLimitExceeded();
    case 800:
        return DeezerError::isrcNotFound();
    default:
        return DeezerError::apiError(int(*error.code), message);
    }
}

// The coroutine uses members after it has been suspended, so the DeezerAPI object must stay alive
// until the task has ended.
QCoro::Task<std::optional<DeezerTrackResult>> DeezerAPI::lookupTrack(
    QString isrc, std::optional<QUuid> trackID, CancellationToken token) const
{
    const QString prefix = logPrefix(isrc, trackID);
    DEEZER_LOG(false, prefix + QStringLiteral("Looking up track on Deezer"));

    // Counts in-body retries only; those of the HTTP policy happen inside a single pass. Four
    // retries make at most five passes.
    for (int retryCount = 0;;) {
        std::optional<DeezerTrackResponse> response;
        std::exception_ptr failure;
        try {
            HttpRequestOptions options;
            options.retryPolicy = m_enrichmentRetrier;
            options.cancellation = token;
            const HttpRequest request = HttpRequest::get(trackURL(isrc));
            QCoro::Task<HttpResponse> sending = m_session.send(request, options);
            const HttpResponse answer = co_await std::move(sending);
            // Throws for an unacceptable status before decoding, so the body of an HTTP error page
            // is not read as a track.
            validateStatus(answer);
            response = DeezerTrackResponse::decode(answer.body);
        } catch (...) {
            // This also catches a cancellation of the running request, which errorForFailure turns
            // into apiError with code -1.
            failure = std::current_exception();
        }
        if (failure) {
            const DeezerError error = errorForFailure(failure);
            DEEZER_LOG(true, prefix + QStringLiteral("Deezer lookup failed: ") + error.plainForm());
            throw error;
        }

        if (!response->error) {
            const std::optional<QUrl> link
                = response->link ? std::optional<QUrl>(QUrl(*response->link, QUrl::StrictMode)) : std::nullopt;
            // An answer such as {"id": 1} is no failure: without an identifier and a well-formed
            // link there is no usable track, and the look-up ends empty.
            if (!response->id || !link || !link->isValid() || link->isEmpty()) {
                DEEZER_LOG(false, prefix + QStringLiteral("Not found on Deezer"));
                co_return std::nullopt;
            }
            DeezerTrackResult result;
            result.id = *response->id;
            result.url = *link;
            if (response->releaseDate)
                result.releaseYear = DeezerTrackResult::yearOf(*response->releaseDate);
            if (response->album) {
                result.albumTitle = response->album->title;
                if (response->album->coverXL) {
                    const QUrl cover(*response->album->coverXL, QUrl::StrictMode);
                    // An unusable cover just leaves the artwork out; the track is still returned.
                    if (cover.isValid() && !cover.isEmpty())
                        result.artworkURL = cover;
                }
            }
            DEEZER_LOG(false,
                prefix + QStringLiteral("Found on Deezer: id=") + QString::number(result.id) + QStringLiteral(", url=")
                    + result.url.toString(QUrl::FullyEncoded));
            co_return result;
        }

        const DeezerError error = errorForBody(*response->error);
        const bool passing
            = error.kind() == DeezerError::Kind::rateLimitExceeded || error.kind() == DeezerError::Kind::serviceOffline;
        if (passing && retryCount < maxInBodyRetries) {
            DEEZER_LOG(true, prefix + QStringLiteral("Deezer in-body error, will retry: ") + error.plainForm());
            // The delay takes the count from before the increase: the first wait uses 0 for about
            // 3 seconds, the fourth uses 3 for about 24.
            const int retry = retryCount++;
            // A false answer means the wait was cancelled. The throw below is outside the try
            // block, so it leaves as CancelledError and is not turned into a DeezerError.
            const bool waited = co_await m_clock->sleep(retryDelayDuration(inBodyRetryDelay(retry)), token);
            if (!waited)
                throw CancelledError();
            continue;
        }
        // Reached at once for other codes, and for a rate limit after the fourth retry was also
        // refused.
        DEEZER_LOG(true, prefix + QStringLiteral("Deezer lookup failed (in-body error): ") + error.plainForm());
        throw error;
    }
}

} // namespace tunestead
