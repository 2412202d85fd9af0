#pragma once

// Test support for the Spotify client and channel: one fake server for the Web API and the
// accounts host, an API on a test clock without jitter, and a keychain of the instance.

#include "app/channels/channel_keychain.h"
#include "app/channels/spotify/spotify_api.h"
#include "app/channels/spotify/spotify_client.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/keychain/memory_keychain_store.h"
#include "testing/fake_http_server.h"

#include <QCryptographicHash>
#include <QTest>

#include <memory>

namespace tunestead::testing {

/// A search answer with one track "Harder" by "Daft Punk".
inline QByteArray spotifySearchAnswer(const QByteArray &id = "4uLU6hMCjMI75M1A2tKUQC")
{
    return QByteArrayLiteral(R"({"tracks":{"items":[{"id":")") + id
        + QByteArrayLiteral(R"(","name":"Harder","duration_ms":224000,
        "artists":[{"id":"a1","name":"Daft Punk","uri":"spotify:artist:a1"}],
        "album":{"name":"Discovery","release_date":"2001-03-12",
          "images":[{"url":"https://i.scdn.co/64","height":64},{"url":"https://i.scdn.co/640","height":640}]},
        "external_urls":{"spotify":"https://open.spotify.com/track/)")
        + id + QByteArrayLiteral(R"("}}]}})");
}

inline QByteArray spotifyTokenAnswer(const QByteArray &token, int expiresIn = 3600, const QByteArray &refresh = {})
{
    QByteArray body = QByteArrayLiteral(R"({"access_token":")") + token
        + QByteArrayLiteral(R"(","token_type":"Bearer","expires_in":)") + QByteArray::number(expiresIn);
    if (!refresh.isEmpty())
        body += QByteArrayLiteral(R"(,"refresh_token":")") + refresh + '"';
    return body + '}';
}

/// The fake Spotify (Web API and accounts on one server), the instance "spotify" in an
/// in-memory keychain with client credentials, and an API on a test clock over both.
struct SpotifyFixture
{
    SpotifyFixture()
        : keychain(ChannelInstanceID(QStringLiteral("spotify")), store)
    {
        storeEntries({ { QStringLiteral("clientID"), QStringLiteral("cid") },
            { QStringLiteral("clientSecret"), QStringLiteral("sec") } });
        SpotifyAPI::Options options { server.baseUrl().toString(), server.baseUrl().toString(),
            SpotifyClient::credentialProvider(keychain), [] { return 0.0; } };
        api = std::make_shared<SpotifyAPI>(std::move(options), clock);
        client = SpotifyClient::over(api);
    }

    template<typename T> Settled<T> run(QCoro::Task<T> task) { return runOnClock(std::move(task), *clock); }

    void storeEntries(const QList<std::pair<QString, QString>> &entries)
    {
        testing::storeEntries(*store, keychain.service(), entries);
    }
    std::optional<QString> stored(const QString &entry) const { return store->string(keychain.service(), entry); }

    FakeRoute &tokenRoute() { return server.route("POST", "/api/token"); }
    FakeRoute &searchRoute() { return server.route("GET", "/v1/search"); }
    QList<RecordedRequest> tokenRequests() const { return server.requestsTo("POST", "/api/token"); }
    QList<RecordedRequest> searches() const { return server.requestsTo("GET", "/v1/search"); }

    FakeHttpServer server;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    ChannelKeychain keychain;
    std::shared_ptr<SpotifyAPI> api;
    SpotifyClient client;
};

/// The RFC 7636 S256 challenge, worked out independently of the code under test.
inline QByteArray s256(const QByteArray &verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace tunestead::testing
