/*
 * Binds the credential operations to one instance keychain. `over` fills a struct of functions
 * that each hold a copy of the keychain and read it anew on every call, so the derived answers
 * follow the latest entries. Writes return tasks that the caller must await to learn of a failure.
 */
#include "app/channels/activitypub/activity_pub_keychain_client.h"

#include "app/channels/web_service/channel_credentials.h"

#include "kit/async/ready_task.h"

#include <QUrl>

namespace tunestead {

namespace {

// A coroutine whose parameters are all values, so they live in its frame across the waits and do
// not depend on the client that started it. An exception from one `co_await` skips the writes
// after it.
QCoro::Task<void> storeAll(ChannelKeychain keychain, QString accessToken, QString serverURL, QString username)
{
    const auto accessTokenEntry = ActivityPubKeychainClient::accessTokenEntry();
    co_await keychain.set(std::move(accessToken), accessTokenEntry);
    const auto serverURLEntry = ActivityPubKeychainClient::serverURLEntry();
    co_await keychain.set(std::move(serverURL), serverURLEntry);
    const auto usernameEntry = ActivityPubKeychainClient::usernameEntry();
    co_await keychain.set(std::move(username), usernameEntry);
}

} // namespace

// A text such as "mastodon.social" is a valid relative URL with an empty host, so validity alone
// is not enough and the host is checked too.
std::optional<QString> ActivityPubKeychainClient::hostOf(const QString &serverURL)
{
    if (serverURL.isEmpty())
        return std::nullopt;
    const QUrl url(serverURL, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // Fully encoded, a host with non-ASCII letters comes out in its ASCII form.
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

ActivityPubKeychainClient ActivityPubKeychainClient::over(ChannelKeychain keychain)
{
    ActivityPubKeychainClient client;
    client.accessToken = [keychain] { return keychain.string(accessTokenEntry()); };
    client.serverURL = [keychain] { return keychain.string(serverURLEntry()); };
    client.username = [keychain] { return keychain.string(usernameEntry()); };
    client.isAuthenticated = [keychain] {
        // Only presence counts: an empty token or server address still makes this true.
        return keychain.string(accessTokenEntry()).has_value() && keychain.string(serverURLEntry()).has_value();
    };
    client.fullHandle = [keychain]() -> std::optional<QString> {
        const std::optional<QString> name = keychain.string(usernameEntry());
        if (!name)
            return std::nullopt;
        const std::optional<QString> server = keychain.string(serverURLEntry());
        if (!server)
            return std::nullopt;
        // The stored address may lack a host even though the entry exists; then there is no handle
        // at all rather than "@name@".
        const std::optional<QString> host = hostOf(*server);
        if (!host)
            return std::nullopt;
        return QLatin1Char('@') + *name + QLatin1Char('@') + *host;
    };
    client.serverHost = [keychain]() -> std::optional<QString> {
        const std::optional<QString> server = keychain.string(serverURLEntry());
        return server ? hostOf(*server) : std::nullopt;
    };
    client.setAccessToken = [keychain](QString value) { return keychain.set(std::move(value), accessTokenEntry()); };
    client.setServerURL = [keychain](QString value) { return keychain.set(std::move(value), serverURLEntry()); };
    client.setUsername = [keychain](QString value) { return keychain.set(std::move(value), usernameEntry()); };
    // The texts are moved into the frame of `storeAll`, which writes them one after another.
    client.store = [keychain](QString token, QString server, QString name) {
        return storeAll(keychain, std::move(token), std::move(server), std::move(name));
    };
    // A refusal reaches the caller, so a disconnection the keyring refused is not shown as done.
    client.clear = [keychain]() -> QCoro::Task<void> { co_await ChannelCredentials::removeAll(keychain); };
    return client;
}

ActivityPubKeychainClient ActivityPubKeychainClient::liveValue()
{
    return over(ChannelKeychain(ChannelInstanceID(QStringLiteral("activitypub"))));
}

// Every function is filled in, because calling an empty `std::function` throws. The writes answer
// with finished tasks and keep nothing, so reads stay empty after a `store`.
ActivityPubKeychainClient ActivityPubKeychainClient::testValue()
{
    ActivityPubKeychainClient client;
    const auto nothing = []() -> std::optional<QString> { return std::nullopt; };
    client.accessToken = nothing;
    client.serverURL = nothing;
    client.username = nothing;
    client.isAuthenticated = [] { return false; };
    client.fullHandle = nothing;
    client.serverHost = nothing;
    client.setAccessToken = [](QString) { return readyTask(); };
    client.setServerURL = [](QString) { return readyTask(); };
    client.setUsername = [](QString) { return readyTask(); };
    client.store = [](QString, QString, QString) { return readyTask(); };
    client.clear = [] { return readyTask(); };
    return client;
}

} // namespace tunestead
