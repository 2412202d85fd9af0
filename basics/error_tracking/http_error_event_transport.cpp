#include "basics/error_tracking/http_error_event_transport.h"

#include "basics/app_details/app_details.h"
#include "kit/async/spawn.h"
#include "kit/http/http_error.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcErrorTracking, TUNESTEAD_BUNDLE_ID ".ErrorTracking")

using namespace std::chrono_literals;

QString clientName()
{
    return QStringLiteral("tunestead.error-tracking/") + AppDetails::version();
}

// Holds the clock so the session's time-out outlives a transport destroyed mid-request.
QCoro::Task<void> post(HttpSession session, std::shared_ptr<Clock> clock, SentryDSN dsn, ErrorEvent event)
{
    HttpRequest request = HttpRequest::post(dsn.envelopeEndpoint, QByteArrayLiteral("application/x-sentry-envelope"),
                                            event.envelope(QDateTime::currentDateTimeUtc()));
    request.headers.set(QByteArrayLiteral("X-Sentry-Auth"), dsn.authHeader(clientName()));
    HttpRequestOptions options;
    options.carriesCredentials = true;
    try {
        const HttpResponse response = co_await session.send(std::move(request), options);
        // The status only: answers and error texts can repeat the endpoint.
        if (!response.isSuccess())
            qCWarning(lcErrorTracking, "Error event not delivered (HTTP status %d)", response.statusCode);
    } catch (const HttpError &) {
        qCWarning(lcErrorTracking, "Error event not delivered (the service could not be reached)");
    }
    Q_UNUSED(clock)
}

} // namespace

HttpErrorEventTransport::HttpErrorEventTransport(std::shared_ptr<Clock> clock)
    : m_clock(std::move(clock))
    , m_session(makeHTTPSession(30s, *m_clock))
    , m_context(std::make_unique<QObject>())
{
}

HttpErrorEventTransport::~HttpErrorEventTransport() = default;

void HttpErrorEventTransport::send(const SentryDSN &dsn, const ErrorEvent &event)
{
    // Captures come from any thread; the session belongs to the transport's own.
    QMetaObject::invokeMethod(
        m_context.get(),
        [session = m_session, clock = m_clock, dsn, event] {
            spawn(post(session, clock, dsn, event), QStringLiteral("error event delivery"));
        },
        Qt::QueuedConnection);
}

} // namespace tunestead
