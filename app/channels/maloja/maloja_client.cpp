/*
 * Makes `MalojaClient` values: a live one that forwards each call to a single `MalojaAPI` on the
 * clock in force, and a test one whose calls finish at once.
 */
#include "app/channels/maloja/maloja_client.h"

#include "app/channels/web_service/web_service_clock.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

namespace {

// A free coroutine takes `api` and the arguments into its own frame, so they last through the
// await even if the calling closure is gone; a coroutine lambda would leave `api` in the closure.
QCoro::Task<void> submit(std::shared_ptr<MalojaAPI> api, QString baseURL, QString apiKey, MalojaScrobblePayload payload,
    CancellationToken cancellation)
{
    co_await api->submitScrobble(std::move(baseURL), std::move(apiKey), std::move(payload), std::move(cancellation));
}

QCoro::Task<void> nothing()
{
    co_return;
}

} // namespace

MalojaClient MalojaClient::over(std::shared_ptr<MalojaAPI> api)
{
    return { .submitScrobble
        = [api](QString baseURL, QString apiKey, MalojaScrobblePayload payload, CancellationToken c) {
              return submit(api, std::move(baseURL), std::move(apiKey), std::move(payload), std::move(c));
          } };
}

MalojaClient MalojaClient::liveValue()
{
    return over(std::make_shared<MalojaAPI>(dependency<WebServiceClock>()));
}

MalojaClient MalojaClient::testValue()
{
    return { .submitScrobble = [](QString, QString, MalojaScrobblePayload, CancellationToken) { return nothing(); } };
}

} // namespace tunestead
