#pragma once

#include "app/channels/open_graph/public_address_guard.h"
#include "kit/http/http_error.h"
#include "kit/http/http_session.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QUrl>

#include <memory>

namespace tunestead::testing {

/// What a test lets the public-address guard reach: loopback only, through `session`. Any other
/// address the guard asks for is written down in `refused` and refused here, so a broken guard
/// never connects to it. Host names resolve through `names` only.
struct LoopbackOnlyNetwork
{
    explicit LoopbackOnlyNetwork(const HttpSession &session, QMap<QString, QList<QHostAddress>> names = {})
        : network(through(session, refused, std::move(names)))
    {
    }

    static PublicFetchNetwork through(
        const HttpSession &session, std::shared_ptr<QList<QUrl>> refused, QMap<QString, QList<QHostAddress>> names = {})
    {
        PublicFetchNetwork network;
        network.resolve = [names](QString host, CancellationToken) -> QCoro::Task<QList<QHostAddress>> {
            co_return names.value(host);
        };
        network.connect
            = [session, refused](HttpRequest request, HttpRequestOptions options) -> QCoro::Task<HttpResponse> {
            if (!QHostAddress(request.url.host()).isLoopback()) {
                refused->append(request.url);
                throw HttpError::transport(UrlErrorCode::cannotConnectToHost, request.url);
            }
            // Never let the session follow a redirect to another host on its own.
            options.carriesCredentials = true;
            HttpResponse response = co_await session.send(std::move(request), std::move(options));
            co_return response;
        };
        return network;
    }

    std::shared_ptr<QList<QUrl>> refused = std::make_shared<QList<QUrl>>();
    PublicFetchNetwork network;
};

} // namespace tunestead::testing
