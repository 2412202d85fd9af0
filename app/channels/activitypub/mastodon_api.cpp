/*
 * Talks to one Mastodon server over HTTP: it builds each request, sends it and decodes the JSON
 * answer into a small value. The request methods all go through `send()`, which adds the common
 * headers by way of `prepared()` before the endpoint takes over, while `authorizationURL()` only
 * composes an address for the browser. In a sign-in the application is registered first, its id
 * goes into the authorization page, and the code that comes back is exchanged for a token. The
 * object keeps the token it was built with, so using a new one takes a new object.
 */
#include "app/channels/activitypub/mastodon_api.h"

#include "app/channels/web_service/json_fields.h"
#include "app/channels/web_service/web_service_support.h"

#include <QJsonArray>
#include <QJsonObject>

#include <utility>

namespace tunestead {

namespace {

using FormFields = QList<std::pair<QString, QString>>;

// Names and values are percent-encoded one by one, so an '&', '=' or '+' inside a value cannot be
// taken for a separator or a space. The field scope with "read write" becomes
// "scope=read%20write". No fields give an empty body.
QByteArray formBody(const FormFields &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

HttpRequest formPost(const QUrl &url, const FormFields &fields)
{
    return HttpRequest::post(url, QByteArrayLiteral("application/x-www-form-urlencoded"), formBody(fields));
}

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

/// The newest NodeInfo document the discovery answer links to.
std::optional<QUrl> nodeInfoLink(const QJsonDocument &document)
{
    const QJsonArray links = JsonFields::requiredArray(JsonFields::object(document), QStringLiteral("links"));
    std::optional<QUrl> chosen;
    QString chosenRel;
    for (const QJsonValue &value : links) {
        const QJsonObject link = JsonFields::object(value, QStringLiteral("links"));
        const std::optional<QString> rel = JsonFields::optionalString(link, QStringLiteral("rel"));
        const std::optional<QString> href = JsonFields::optionalString(link, QStringLiteral("href"));
        // Entries without both fields, or of another kind, are skipped rather than failing the
        // whole discovery.
        if (!rel || !href || !rel->startsWith(u"http://nodeinfo.diaspora.software/ns/schema/"))
            continue;
        // The schema version ends the `rel`, so a text comparison finds the newer one: "2.1" beats
        // "2.0" in either order of the links. Of two equal ones the first stays.
        if (!chosen || *rel > chosenRel) {
            // A malformed address yields an invalid QUrl, not an empty optional, which is why
            // `connect()` also checks `isValid()`.
            chosen = QUrl(*href, QUrl::StrictMode);
            chosenRel = *rel;
        }
    }
    return chosen;
}

std::optional<QString> softwareName(const QJsonDocument &document)
{
    const std::optional<QJsonObject> software
        = JsonFields::optionalObject(JsonFields::object(document), QStringLiteral("software"));
    return software ? JsonFields::optionalString(*software, QStringLiteral("name")) : std::nullopt;
}

} // namespace

// `m_endpoint` is built from `m_server`, not from the parameter, which has been moved from by
// then. This relies on `m_server` being declared before it in the class.
MastodonAPI::MastodonAPI(
    QUrl server, std::optional<QString> accessToken, std::shared_ptr<Clock> clock, std::shared_ptr<RateLimitGate> gate)
    : m_server(std::move(server))
    , m_accessToken(std::move(accessToken))
    , m_endpoint(m_server.toString(QUrl::FullyEncoded), std::move(clock), std::move(gate))
{
}

QUrl MastodonAPI::endpoint(const QString &path) const
{
    return m_endpoint.url(path);
}

HttpRequest MastodonAPI::prepared(HttpRequest request) const
{
    request.headers.set(QByteArrayLiteral("User-Agent"), userAgent());
    if (m_accessToken)
        request.headers.set(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_accessToken->toUtf8());
    return request;
}

QCoro::Task<HttpResponse> MastodonAPI::send(HttpRequest request, CancellationToken cancellation) const
{
    HttpRequestOptions options;
    options.cancellation = std::move(cancellation);
    // Set with or without a token, as `collectToken()` carries the client secret and the code in
    // the body.
    options.carriesCredentials = true;
    // A named local lives in the coroutine's frame, so the request stays valid while the answer is
    // awaited.
    const HttpRequest ready = prepared(std::move(request));
    const HttpResponse response = co_await m_endpoint.send(ready, options);
    co_return response;
}

// Runs up to three requests in turn. A missing or foreign NodeInfo link only leaves the name
// empty, while a failed answer ends the whole call. `m_server` is read again after the first wait,
// so this object must outlive the task.
QCoro::Task<std::optional<QString>> MastodonAPI::connect(CancellationToken cancellation)
{
    const HttpRequest discoveryRequest = HttpRequest::get(endpoint(QStringLiteral("/.well-known/nodeinfo")));
    const HttpResponse discovery = co_await send(discoveryRequest, cancellation);
    const std::optional<QUrl> link = decodeAnswer(discovery, nodeInfoLink);
    std::optional<QString> software;
    // A link to another origin would send this request (and its token) wherever the answer says.
    if (link && link->isValid() && isSameOrigin(*link, m_server)) {
        const HttpRequest nodeInfoRequest = HttpRequest::get(*link);
        const HttpResponse nodeInfo = co_await send(nodeInfoRequest, cancellation);
        software = decodeAnswer(nodeInfo, softwareName);
    }
    const HttpRequest instanceRequest = HttpRequest::get(endpoint(QStringLiteral("/api/v1/instance")));
    const HttpResponse instance = co_await send(instanceRequest, cancellation);
    // The decoded object is dropped; the call is there to fail `connect()` when the instance
    // answer is an error or not a JSON object.
    decodeAnswer(instance, [](const QJsonDocument &document) { return JsonFields::object(document); });
    co_return software;
}

// The texts are taken by value because a coroutine can outlast its caller's variables; a reference
// could dangle after the first wait.
QCoro::Task<MastodonApplication> MastodonAPI::registerApplication(
    QString clientName, QString redirectURI, QStringList scopes, QString website, CancellationToken cancellation)
{
    const FormFields fields { { QStringLiteral("client_name"), clientName },
        { QStringLiteral("redirect_uris"), redirectURI }, { QStringLiteral("scopes"), scopes.join(QLatin1Char(' ')) },
        { QStringLiteral("website"), website } };
    const HttpRequest request = formPost(endpoint(QStringLiteral("/api/v1/apps")), fields);
    const HttpResponse response = co_await send(request, cancellation);
    co_return decodeAnswer(response, [](const QJsonDocument &document) {
        const QJsonObject object = JsonFields::object(document);
        return MastodonApplication { JsonFields::requiredString(object, QStringLiteral("client_id")),
            JsonFields::requiredString(object, QStringLiteral("client_secret")) };
    });
}

// Sends nothing. The `state` placed here is the query item that `ActivityPubSignInRoute` reads
// from an opened page and expects again in the callback.
QUrl MastodonAPI::authorizationURL(
    const QString &clientID, const QString &redirectURI, const QStringList &scopes, const QString &state) const
{
    return serviceURL(m_server.toString(QUrl::FullyEncoded), QStringLiteral("/oauth/authorize"),
        { { QStringLiteral("client_id"), clientID }, { QStringLiteral("redirect_uri"), redirectURI },
            { QStringLiteral("scope"), scopes.join(QLatin1Char(' ')) },
            { QStringLiteral("response_type"), QStringLiteral("code") }, { QStringLiteral("state"), state } });
}

// OAuth wants the same redirect URI here as in the authorization page, so pass the value given to
// `authorizationURL()`. The token is only returned: this object goes on sending requests without
// it.
QCoro::Task<QString> MastodonAPI::collectToken(MastodonApplication application, QString code, QString redirectURI,
    QStringList scopes, CancellationToken cancellation)
{
    const FormFields fields { { QStringLiteral("client_id"), application.clientID },
        { QStringLiteral("client_secret"), application.clientSecret },
        { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
        { QStringLiteral("scope"), scopes.join(QLatin1Char(' ')) }, { QStringLiteral("code"), code },
        { QStringLiteral("redirect_uri"), redirectURI } };
    const HttpRequest request = formPost(endpoint(QStringLiteral("/oauth/token")), fields);
    const HttpResponse response = co_await send(request, cancellation);
    co_return decodeAnswer(response, [](const QJsonDocument &document) {
        return JsonFields::requiredString(JsonFields::object(document), QStringLiteral("access_token"));
    });
}

QCoro::Task<QString> MastodonAPI::verifyCredentials(CancellationToken cancellation)
{
    const HttpRequest request = HttpRequest::get(endpoint(QStringLiteral("/api/v1/accounts/verify_credentials")));
    const HttpResponse response = co_await send(request, cancellation);
    co_return decodeAnswer(response, [](const QJsonDocument &document) {
        const QJsonObject account = JsonFields::object(document);
        // "acct" is required only when "username" is absent, so an answer with neither fails
        // instead of giving an empty name.
        if (const std::optional<QString> username = JsonFields::optionalString(account, QStringLiteral("username")))
            return *username;
        return JsonFields::requiredString(account, QStringLiteral("acct"));
    });
}

QCoro::Task<QString> MastodonAPI::createStatus(
    QString text, QString visibility, std::optional<QString> idempotencyKey, CancellationToken cancellation)
{
    const QJsonObject body { { QStringLiteral("status"), text }, { QStringLiteral("visibility"), visibility } };
    HttpRequest request = HttpRequest::post(endpoint(QStringLiteral("/api/v1/statuses")),
        QByteArrayLiteral("application/json"), QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Without a key, sending the same text again asks for a second status; a caller that repeats a
    // request after a lost answer must pass the key of the first try.
    if (idempotencyKey)
        request.headers.set(QByteArrayLiteral("Idempotency-Key"), idempotencyKey->toUtf8());
    const HttpResponse response = co_await send(request, cancellation);
    co_return decodeAnswer(response, [](const QJsonDocument &document) {
        // The id is read as text. One such as 110000000000000001 is beyond 2^53, so it would lose
        // digits as a double.
        return JsonFields::requiredString(JsonFields::object(document), QStringLiteral("id"));
    });
}

} // namespace tunestead
