#pragma once

#include "app/channels/open_graph/public_address_guard.h"
#include "kit/http/http_error.h"
#include "kit/http/http_session.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace tunestead::testing {

/// What a test lets the public-address guard reach: loopback only. Any other address the guard
/// asks for is written down in `refused()` and refused here with a transport error (not the
/// guard's `RefusedFetchError`), so a broken guard never connects to it and a test tells the
/// guard's refusal from this one. Host names resolve through `names` only, and every name asked
/// for is written down in `lookedUp()`. What it sent is written down in `reached()`, so a test
/// sees that its fetches went through it.
class LoopbackOnlyNetwork
{
public:
    explicit LoopbackOnlyNetwork(QMap<QString, QList<QHostAddress>> names = {})
        : m_names(std::move(names))
    {
    }

    /// The network over `session`.
    PublicFetchNetwork through(const HttpSession &session) const
    {
        PublicFetchNetwork network;
        network.resolve
            = [names = m_names, log = m_log](QString host, CancellationToken) -> QCoro::Task<QList<QHostAddress>> {
            log->lookedUp.append(host);
            co_return names.value(host);
        };
        network.connect
            = [session, log = m_log](HttpRequest request, HttpRequestOptions options) -> QCoro::Task<HttpResponse> {
            if (!QHostAddress(request.url.host()).isLoopback()) {
                log->refused.append(request.url);
                throw HttpError::transport(UrlErrorCode::cannotConnectToHost, request.url);
            }
            log->reached.append(request.url);
            // Never let the session follow a redirect to another host on its own.
            options.carriesCredentials = true;
            options.answersRedirects = true;
            HttpResponse response = co_await session.send(std::move(request), std::move(options));
            co_return response;
        };
        return network;
    }

    /// For a fetcher that makes its own session (the Open Graph reader, the Bluesky link cards).
    /// It may outlive this object.
    PublicFetchNetworkOver over() const
    {
        return [network = *this](const HttpSession &session) { return network.through(session); };
    }

    /// The loopback addresses it sent requests to, in order.
    QList<QUrl> reached() const { return m_log->reached; }
    /// The other addresses the guard let through.
    QList<QUrl> refused() const { return m_log->refused; }
    /// The host names it was asked to resolve, in order.
    QStringList lookedUp() const { return m_log->lookedUp; }

private:
    struct Log
    {
        QList<QUrl> reached;
        QList<QUrl> refused;
        QStringList lookedUp;
    };

    std::shared_ptr<Log> m_log = std::make_shared<Log>();
    QMap<QString, QList<QHostAddress>> m_names;
};

} // namespace tunestead::testing
