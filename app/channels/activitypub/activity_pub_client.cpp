/*
 * Implements the account and posting calls to a Mastodon-compatible server as a set of replaceable
 * functions: live fills them with coroutines that use the Mastodon API, testValue with fixed
 * answers. Signing in takes two calls in order: startOAuth registers the application and gives the
 * page to open, and completeOAuth turns the browser's callback into an access token. Both share
 * one storage for the sign-in in progress. Verifying and publishing keep no state and take server
 * and token each time. Each live call that reaches a server first checks that isSecureServer
 * accepts it.
 */
#include "app/channels/activitypub/activity_pub_client.h"

#include "app/channels/activitypub/activity_pub_error.h"
#include "app/channels/activitypub/mastodon_api.h"
#include "app/channels/web_service/web_service_clock.h"
#include "basics/string_extensions/text_characters.h"
#include "kit/async/ready_task.h"
#include "kit/deps/dependency_scope.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace tunestead {

namespace {

/// The browser sign-in in progress, between its start and its callback.
struct PendingOAuth
{
    MastodonApplication application;
    QUrl server;
    // OAuth wants the same redirect address when the code is exchanged as when it was asked for,
    // so it is kept with the sign-in.
    QString redirectURI;
    QString state;
    /// Tells a sign-in from the one that replaced it while its callback was being exchanged.
    quint64 generation = 0;
};

struct PendingOAuthStorage
{
    // Room for one sign-in: starting another replaces it, and the callback of the old one then
    // fails the state check.
    std::optional<PendingOAuth> pending;
    // Lives outside the pending sign-in so that clearing that one does not restart the count and
    // reuse a number.
    quint64 generations = 0;
};

QString randomState()
{
    // Left uninitialized because the next line fills all of it: 24 / 4 = 6 words of 4 bytes. The
    // size must stay a multiple of 4. Encoded, it makes 32 characters that need no escaping in a
    // URL.
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void requireSecure(const QUrl &server)
{
    if (!ActivityPubClient::isSecureServer(server))
        throw ActivityPubError::invalidServerURL();
}

// Keeps a missing item (no value) apart from one that is present but empty.
std::optional<QString> queryValue(const QUrlQuery &query, const QString &name)
{
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// Takes its arguments by value, as the coroutines below do: they then live in the coroutine itself
// and outlast the caller's copies while it is suspended.
QCoro::Task<QUrl> start(
    ActivityPubClient::Environment environment, std::shared_ptr<PendingOAuthStorage> storage, QUrl server)
{
    requireSecure(server);
    const CancellationToken never;
    MastodonAPI api(server, std::nullopt, environment.clock, environment.gate);
    co_await api.connect(never);
    const QString clientName = ActivityPubClient::clientName();
    const QStringList scopes = ActivityPubClient::scopes();
    const MastodonApplication application
        = co_await api.registerApplication(clientName, environment.redirectURI, scopes, environment.website, never);
    const QString state = environment.state ? environment.state() : randomState();
    const QUrl page = api.authorizationURL(application.clientID, environment.redirectURI, scopes, state);
    // Written only after the registration succeeded, so a failed start leaves an earlier sign-in
    // as it was.
    storage->pending = PendingOAuth { application, server, environment.redirectURI, state, ++storage->generations };
    co_return page;
}

QCoro::Task<QString> complete(
    ActivityPubClient::Environment environment, std::shared_ptr<PendingOAuthStorage> storage, QUrl callbackURL)
{
    if (!storage->pending)
        throw ActivityPubError::oauthPendingClientMissing();
    // A copy, because another start may replace the stored sign-in while the token is being
    // fetched.
    const PendingOAuth pending = *storage->pending;
    const QUrlQuery query(callbackURL);
    // Only the browser that was sent to this server with this state comes back with it.
    if (queryValue(query, QStringLiteral("state")) != pending.state)
        throw ActivityPubError::oauthFailed(QStringLiteral("The answer does not belong to this sign-in."));
    if (const std::optional<QString> error = queryValue(query, QStringLiteral("error"))) {
        const std::optional<QString> description = queryValue(query, QStringLiteral("error_description"));
        throw ActivityPubError::oauthFailed(description && !description->isEmpty() ? *description : *error);
    }
    const std::optional<QString> code = queryValue(query, QStringLiteral("code"));
    if (!code || code->isEmpty())
        throw ActivityPubError::oauthFailed(QStringLiteral("The answer carries no authorization code."));

    requireSecure(pending.server);
    const CancellationToken never;
    MastodonAPI api(pending.server, std::nullopt, environment.clock, environment.gate);
    const QString authorizationCode = *code;
    const QStringList scopes = ActivityPubClient::scopes();
    const QString token
        = co_await api.collectToken(pending.application, authorizationCode, pending.redirectURI, scopes, never);
    // Suppose sign-in 1 is being exchanged when start stores sign-in 2: the numbers differ, so 2
    // stays pending while the token of 1 is still returned.
    if (storage->pending && storage->pending->generation == pending.generation)
        storage->pending.reset();
    co_return token;
}

QCoro::Task<QString> verify(ActivityPubClient::Environment environment, QUrl server, QString accessToken)
{
    requireSecure(server);
    const CancellationToken never;
    MastodonAPI api(server, accessToken, environment.clock, environment.gate);
    co_await api.connect(never);
    const QString username = co_await api.verifyCredentials(never);
    co_return username;
}

QCoro::Task<QString> publish(ActivityPubClient::Environment environment, QUrl server, QString accessToken, QString text,
    ActivityPubPostVisibility visibility, std::optional<QString> idempotencyKey)
{
    requireSecure(server);
    const CancellationToken never;
    MastodonAPI api(server, accessToken, environment.clock, environment.gate);
    co_await api.connect(never);
    const QString visibilityText = rawValue(visibility);
    const QString statusID = co_await api.createStatus(text, visibilityText, idempotencyKey, never);
    co_return statusID;
}

} // namespace

QUrl ActivityPubClient::serverURL(const QString &input)
{
    const QString text = trimmedWhitespaces(input);
    if (text.contains(QLatin1Char('@'))) {
        const QString handle = text.startsWith(QLatin1Char('@')) ? text.sliced(1) : text;
        const QStringList pieces = handle.split(QLatin1Char('@'), Qt::SkipEmptyParts);
        if (pieces.size() < 2)
            throw ActivityPubError::invalidHandle();
        const QUrl url(QStringLiteral("https://") + pieces.last(), QUrl::StrictMode);
        if (!url.isValid())
            throw ActivityPubError::invalidHandle();
        return url;
    }
    const QString address = text.startsWith(QLatin1String("http")) ? text : QStringLiteral("https://") + text;
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty())
        throw ActivityPubError::invalidServerURL();
    return url;
}

bool ActivityPubClient::isSecureServer(const QUrl &server)
{
    if (!server.isValid() || server.host().isEmpty())
        return false;
    const QString scheme = server.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme != u"http")
        return false;
    const QString host = server.host();
    return host.compare(u"localhost", Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

ActivityPubClient ActivityPubClient::live(Environment environment)
{
    // Made once per call of live and held by both sign-in functions, so copies of this client
    // share one sign-in while separate live clients do not.
    auto storage = std::make_shared<PendingOAuthStorage>();
    ActivityPubClient client;
    client.parseServerInput = &serverURL;
    client.startOAuth = [environment, storage](QUrl server) { return start(environment, storage, std::move(server)); };
    client.completeOAuth
        = [environment, storage](QUrl callback) { return complete(environment, storage, std::move(callback)); };
    client.verifyCredentials = [environment](QUrl server, QString accessToken) {
        return verify(environment, std::move(server), std::move(accessToken));
    };
    // The lambda only forwards: publish gets its own copy of the environment, so a post under way
    // does not depend on this client staying alive.
    client.publishPost = [environment](QUrl server, QString accessToken, QString text,
                             ActivityPubPostVisibility visibility, std::optional<QString> idempotencyKey) {
        return publish(environment, std::move(server), std::move(accessToken), std::move(text), visibility,
            std::move(idempotencyKey));
    };
    return client;
}

ActivityPubClient ActivityPubClient::liveValue()
{
    // Only the clock is set here; the other settings keep the defaults of Environment.
    Environment environment;
    environment.clock = dependency<WebServiceClock>();
    return live(std::move(environment));
}

ActivityPubClient ActivityPubClient::testValue()
{
    const QUrl sample(QStringLiteral("https://mastodon.example"));
    ActivityPubClient client;
    // Ignores its input, so tests that need real parsing must call serverURL itself.
    client.parseServerInput = [sample](const QString &) { return sample; };
    client.startOAuth = [](QUrl server) {
        server.setPath(QStringLiteral("/oauth"));
        return readyTask(server);
    };
    client.completeOAuth = [](QUrl) { return readyTask(QStringLiteral("sample-access-token")); };
    client.verifyCredentials = [](QUrl, QString) { return readyTask(QStringLiteral("sampleuser")); };
    client.publishPost = [](QUrl, QString, QString, ActivityPubPostVisibility, std::optional<QString>) {
        return readyTask(QStringLiteral("109000000000000001"));
    };
    return client;
}

} // namespace tunestead
