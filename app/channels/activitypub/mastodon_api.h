#pragma once

#include "app/channels/web_service/service_endpoint.h"
#include "kit/async/cancellation.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// The application a server registered for the sign-in.
struct MastodonApplication
{
    QString clientID;
    QString clientSecret;

    bool operator==(const MastodonApplication &) const = default;
};

/// The Mastodon API of one server, for one access token or none. Every request carries the user
/// agent "Tunestead" and, with a token, "Authorization: Bearer <token>"; an answer outside 200 to
/// 299 fails with `HttpError`, an answer of the wrong shape with its decoding failure. Nothing is
/// retried. Call `connect()` before anything else. GUI thread only.
class MastodonAPI
{
public:
    MastodonAPI(QUrl server, std::optional<QString> accessToken, std::shared_ptr<Clock> clock,
        std::shared_ptr<RateLimitGate> gate = {});

    /// Reads the server's NodeInfo ("/.well-known/nodeinfo" and the document it links to, which is
    /// only followed on the server's own origin) and its instance information ("/api/v1/instance").
    /// Answers the name of the server software, when NodeInfo tells it.
    QCoro::Task<std::optional<QString>> connect(CancellationToken cancellation = {});

    /// Registers the application: POST "/api/v1/apps".
    QCoro::Task<MastodonApplication> registerApplication(QString clientName, QString redirectURI, QStringList scopes,
        QString website, CancellationToken cancellation = {});
    /// The authorization page: "/oauth/authorize" with "client_id", "redirect_uri", "scope",
    /// "response_type" "code" and "state".
    QUrl authorizationURL(
        const QString &clientID, const QString &redirectURI, const QStringList &scopes, const QString &state) const;
    /// Exchanges an authorization code: POST "/oauth/token"; answers "access_token".
    QCoro::Task<QString> collectToken(MastodonApplication application, QString code, QString redirectURI,
        QStringList scopes, CancellationToken cancellation = {});
    /// The account of the token: GET "/api/v1/accounts/verify_credentials"; its "username", else "acct".
    QCoro::Task<QString> verifyCredentials(CancellationToken cancellation = {});
    /// Creates a status: POST "/api/v1/statuses" with "status" and "visibility", and the
    /// "Idempotency-Key" header when one is given (the server then answers a repeat with the status
    /// it made the first time). Answers the status's "id".
    QCoro::Task<QString> createStatus(
        QString text, QString visibility, std::optional<QString> idempotencyKey, CancellationToken cancellation = {});

    const QUrl &server() const { return m_server; }

    static QByteArray userAgent() { return QByteArrayLiteral("Tunestead"); }

private:
    HttpRequest prepared(HttpRequest request) const;
    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken cancellation) const;
    QUrl endpoint(const QString &path) const;

    QUrl m_server;
    std::optional<QString> m_accessToken;
    ServiceEndpoint m_endpoint;
};

} // namespace tunestead
