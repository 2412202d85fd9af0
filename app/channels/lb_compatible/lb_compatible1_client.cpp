/*
 * Connects the client's function slots to real web calls and supplies a canned set for tests.
 * `live` builds one `Servers` value from the clock, gate and jitter source and copies it into the
 * lambdas it returns. Calling a slot hands that copy and the caller's arguments to one of the
 * coroutines above it, which asks for an API bound to the given address, awaits a single request
 * on it and passes the result or exception back. The lambdas keep no state between calls apart
 * from what `Servers` carries.
 */
#include "app/channels/lb_compatible/lb_compatible1_client.h"

#include "app/channels/web_service/per_call_api.h"
#include "app/channels/web_service/web_service_clock.h"
#include "kit/async/ready_task.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

namespace {

using Servers = PerCallAPI<ListenBrainzAPI, ListenBrainzError>;

// Parameters are taken by value, here and in the coroutines below, because the coroutine frame
// must own them while the request is suspended. References to the caller's strings could dangle by
// then.
QCoro::Task<QString> validate(Servers servers, QString baseURL, QString token, CancellationToken cancellation)
{
    // Held in a local so that the API object lives in the coroutine frame until the awaited call
    // has finished.
    const auto api = servers.api(baseURL);
    co_return co_await api->validateToken(std::move(token), std::move(cancellation));
}

QCoro::Task<void> submitSingle(
    Servers servers, QString baseURL, TrackWithContext context, QString token, CancellationToken cancellation)
{
    const auto api = servers.api(baseURL);
    co_await api->submitListen(std::move(context), std::move(token), std::move(cancellation));
}

QCoro::Task<void> submitPlayingNow(
    Servers servers, QString baseURL, TrackWithContext context, QString token, CancellationToken cancellation)
{
    const auto api = servers.api(baseURL);
    co_await api->submitNowPlaying(std::move(context), std::move(token), std::move(cancellation));
}

QCoro::Task<void> sendFeedback(Servers servers, QString baseURL, QString mbid, qint64 score, QString token,
    std::optional<QUuid> trackID, CancellationToken cancellation)
{
    const auto api = servers.api(baseURL);
    // Pairs the recording's MBID with the score; an MSID is not set on this path.
    FeedbackPayload feedback { std::move(mbid), score };
    co_await api->submitFeedback(std::move(feedback), std::move(token), trackID, std::move(cancellation));
}

// Four of the parameters are plain strings, so swapping two of them still compiles. The order here
// has to match the `getFeedback` slot in the header.
QCoro::Task<std::optional<qint64>> readFeedback(Servers servers, QString baseURL, QString username, QString mbid,
    QString token, std::optional<QUuid> trackID, CancellationToken cancellation)
{
    const auto api = servers.api(baseURL);
    co_return co_await api->getFeedback(
        std::move(username), std::move(mbid), std::move(token), trackID, std::move(cancellation));
}

// Both timestamps and the count go through unchanged: the range is neither checked nor clamped
// here, so the caller has to pass a sensible one.
QCoro::Task<QList<ListenInfo>> readListens(Servers servers, QString baseURL, QString username, qint64 minTimestamp,
    qint64 maxTimestamp, qint64 count, QString token, CancellationToken cancellation)
{
    const auto api = servers.api(baseURL);
    co_return co_await api->fetchRecentListens(
        std::move(username), minTimestamp, maxTimestamp, count, std::move(token), std::move(cancellation));
}

// The listen is named by its time and its MSID together, so both must belong to the same listen.
QCoro::Task<void> removeListen(Servers servers, QString baseURL, qint64 listenedAt, QString msid, QString token,
    std::optional<QUuid> trackID, CancellationToken cancellation)
{
    const auto api = servers.api(baseURL);
    co_await api->deleteListen(listenedAt, std::move(msid), std::move(token), trackID, std::move(cancellation));
}

} // namespace

LBCompatible1Client LBCompatible1Client::live(
    std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate, JitterSource jitter)
{
    // Built once, outside the lambdas, so that their copies start from the same clock, gate and
    // jitter source. Building it inside a lambda would give each call its own value, and
    // `std::move` would leave nothing for the second call.
    const Servers servers = Servers::on(std::move(clock), std::move(gate), std::move(jitter));
    // Designated initializers must follow the order in which the struct declares its members; a
    // new operation has to be placed at the same position in both, and in `testValue` as well. The
    // lambdas are plain functions that call a coroutine, not coroutines themselves: `servers` is
    // copied into the coroutine's frame, so a request under way does not depend on the lambda
    // still existing.
    return {
        .validateToken
        = [servers](QString baseURL, QString token,
              CancellationToken c) { return validate(servers, std::move(baseURL), std::move(token), std::move(c)); },
        .submitListen =
            [servers](QString baseURL, TrackWithContext context, QString token, CancellationToken c) {
                return submitSingle(servers, std::move(baseURL), std::move(context), std::move(token), std::move(c));
            },
        .submitNowPlaying =
            [servers](QString baseURL, TrackWithContext context, QString token, CancellationToken c) {
                return submitPlayingNow(
                    servers, std::move(baseURL), std::move(context), std::move(token), std::move(c));
            },
        .submitFeedback =
            [servers](QString baseURL, QString mbid, qint64 score, QString token, std::optional<QUuid> trackID,
                CancellationToken c) {
                return sendFeedback(
                    servers, std::move(baseURL), std::move(mbid), score, std::move(token), trackID, std::move(c));
            },
        .getFeedback =
            [servers](QString baseURL, QString username, QString mbid, QString token, std::optional<QUuid> trackID,
                CancellationToken c) {
                return readFeedback(servers, std::move(baseURL), std::move(username), std::move(mbid), std::move(token),
                    trackID, std::move(c));
            },
        .fetchRecentListens =
            [servers](QString baseURL, QString username, qint64 minTimestamp, qint64 maxTimestamp, qint64 count,
                QString token, CancellationToken c) {
                return readListens(servers, std::move(baseURL), std::move(username), minTimestamp, maxTimestamp, count,
                    std::move(token), std::move(c));
            },
        .deleteListen =
            [servers](QString baseURL, qint64 listenedAt, QString msid, QString token, std::optional<QUuid> trackID,
                CancellationToken c) {
                return removeListen(
                    servers, std::move(baseURL), listenedAt, std::move(msid), std::move(token), trackID, std::move(c));
            },
    };
}

LBCompatible1Client LBCompatible1Client::liveValue()
{
    // Gate and jitter source keep their empty defaults from the header; `Servers::on` receives
    // them as they are.
    return live(dependency<WebServiceClock>());
}

LBCompatible1Client LBCompatible1Client::testValue()
{
    // The tasks are already finished when returned, so awaiting them needs no event loop. The
    // explicit `std::optional<qint64>()` and `QList<ListenInfo>()` give `readyTask` the result
    // type the slot expects.
    return {
        .validateToken = [](QString, QString, CancellationToken) { return readyTask(QStringLiteral("testuser")); },
        .submitListen = [](QString, TrackWithContext, QString, CancellationToken) { return readyTask(); },
        .submitNowPlaying = [](QString, TrackWithContext, QString, CancellationToken) { return readyTask(); },
        .submitFeedback
        = [](QString, QString, qint64, QString, std::optional<QUuid>, CancellationToken) { return readyTask(); },
        .getFeedback = [](QString, QString, QString, QString, std::optional<QUuid>,
                           CancellationToken) { return readyTask(std::optional<qint64>()); },
        .fetchRecentListens = [](QString, QString, qint64, qint64, qint64, QString,
                                  CancellationToken) { return readyTask(QList<ListenInfo>()); },
        .deleteListen
        = [](QString, qint64, QString, QString, std::optional<QUuid>, CancellationToken) { return readyTask(); },
    };
}

} // namespace tunestead
