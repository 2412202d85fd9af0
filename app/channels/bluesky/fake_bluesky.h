#pragma once

// A fake Bluesky for tests: one fake server plays the handle resolver, the DID directory and
// the account's server ("/pds"), signed in as me.example.com.

#include "app/channels/bluesky/bluesky_client.h"
#include "app/channels/open_graph/loopback_only_network.h"
#include "app/channels/open_graph/public_address_guard.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/keychain/memory_keychain_store.h"
#include "testing/fake_http_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <deque>

namespace tunestead::testing {

inline QJsonObject json(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline const QString kDid = u"did:plc:abcdefghijklmnopqrstuvwx"_qs;
inline const QString kFriendDid = u"did:plc:friendfriendfriendfriend"_qs;

inline QByteArray sessionAnswer(const QString &access)
{
    return compact(QJsonObject { { u"accessJwt"_qs, access }, { u"refreshJwt"_qs, u"refresh-1"_qs },
        { u"handle"_qs, u"me.example.com"_qs }, { u"did"_qs, kDid } });
}

/// A session check that finds the session valid.
inline FakeAnswer sessionCheckAnswer()
{
    return FakeAnswer::json(compact(QJsonObject { { u"handle"_qs, u"me.example.com"_qs }, { u"did"_qs, kDid } }));
}

inline FakeAnswer xrpcError(int status, const QString &error, const QString &message = {})
{
    return FakeAnswer::json(compact(QJsonObject { { u"error"_qs, error }, { u"message"_qs, message } }), status);
}

/// One fake server plays the handle resolver, the DID directory and the account's server.
struct FakeBluesky
{
    FakeBluesky()
    {
        setLoopbackAllowedForTests(true);
        server.route("GET", "/xrpc/com.atproto.identity.resolveHandle", [](const RecordedRequest &r) {
            return r.queryItems().queryItemValue(u"handle"_qs) == u"me.example.com";
        }).answerByDefault(FakeAnswer::json(compact(QJsonObject { { u"did"_qs, kDid } })));
        // Mentions are resolved on the account's own server.
        server.route("GET", "/pds/xrpc/com.atproto.identity.resolveHandle", [](const RecordedRequest &r) {
            return r.queryItems().queryItemValue(u"handle"_qs) == u"friend.example.com";
        }).answerByDefault(FakeAnswer::json(compact(QJsonObject { { u"did"_qs, kFriendDid } })));
        const QJsonObject document { { u"service"_qs,
            QJsonArray { QJsonObject { { u"type"_qs, u"AtprotoPersonalDataServer"_qs }, { u"serviceEndpoint"_qs, 7 } },
                QJsonObject { { u"type"_qs, u"AtprotoPersonalDataServer"_qs },
                    { u"serviceEndpoint"_qs, QString(server.baseUrl().toString() + u"/pds"_qs) } } } } };
        server.route("GET", "/plc/" + kDid.toUtf8()).answerByDefault(FakeAnswer::json(compact(document)));
        server.route("POST", "/pds/xrpc/com.atproto.server.createSession")
            .answerByDefault(FakeAnswer::json(sessionAnswer(u"access-1"_qs)));
        server.route("GET", "/pds/xrpc/com.atproto.server.getSession")
            .answerByDefault(sessionCheckAnswer());
        // A record key already used is refused as the real server does (a plain 500), so a repeat
        // makes no second post.
        createRecord = &server.route("POST", "/pds/xrpc/com.atproto.repo.createRecord");
        createRecord->handle([records = records, lost = lostAnswers](const RecordedRequest &r) {
            const QJsonObject request = json(r.body);
            const QString key = request.value(u"rkey"_qs).toString(u"3kgenerated22"_qs);
            if (records->contains(key))
                return xrpcError(500, u"InternalServerError"_qs, u"Internal Server Error"_qs);
            records->insert(key, request.value(u"record"_qs).toObject());
            if (!lost->empty()) {
                FakeAnswer instead = lost->front();
                lost->pop_front();
                return instead;
            }
            return FakeAnswer::json(compact(QJsonObject { { u"uri"_qs, postURI(key) }, { u"cid"_qs, u"bafy"_qs } }));
        });
        getRecord = &server.route("GET", "/pds/xrpc/com.atproto.repo.getRecord");
        getRecord->handle([records = records](const RecordedRequest &r) {
            const QString key = r.queryItems().queryItemValue(u"rkey"_qs, QUrl::FullyDecoded);
            const auto found = records->constFind(key);
            if (found == records->constEnd())
                return FakeAnswer::json(compact(QJsonObject { { u"error"_qs, u"RecordNotFound"_qs } }), 400);
            return FakeAnswer::json(compact(
                QJsonObject { { u"uri"_qs, postURI(key) }, { u"cid"_qs, u"bafy"_qs }, { u"value"_qs, *found } }));
        });
    }

    static QString postURI(const QString &key) { return u"at://"_qs + kDid + u"/app.bsky.feed.post/"_qs + key; }
    ~FakeBluesky() { setLoopbackAllowedForTests(false); }

    QString pds() const { return server.baseUrl().toString() + u"/pds"_qs; }
    /// Signs in as me.example.com (the fake's own answers); fails the test when that fails.
    void signIn()
    {
        const auto done = std::make_shared<bool>(false);
        const auto run = [](const BlueskyAPI &client, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
            const QString handle = u"me.example.com"_qs, password = u"app-pass"_qs;
            co_await client.login(handle, password);
            *finished = true;
        };
        QCoro::Task<void> task = run(api, done);
        if (!QTest::qWaitFor([&] { return *done; }, 5000))
            QTest::qFail("the fake sign-in failed", __FILE__, __LINE__); // fails this test alone
    }

    QJsonObject lastRecordRequest() const
    {
        const auto requests = server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.createRecord");
        return requests.isEmpty() ? QJsonObject() : json(requests.last().body);
    }

    /// The posts stored, by record key.
    std::shared_ptr<QHash<QString, QJsonObject>> records = std::make_shared<QHash<QString, QJsonObject>>();
    /// What reaches the client instead of the answer to each next record stored (the record is
    /// stored all the same): a connection dropped, an answer that never comes.
    std::shared_ptr<std::deque<FakeAnswer>> lostAnswers = std::make_shared<std::deque<FakeAnswer>>();
    FakeHttpServer server;
    /// Answers scripted here come before the fake's own record store.
    FakeRoute *createRecord = nullptr;
    FakeRoute *getRecord = nullptr;
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    ChannelKeychain keychain { blueskyInstanceID(), store };
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    /// Where link-card pages and thumbnails are fetched.
    LoopbackOnlyNetwork cardNetwork;
    BlueskyAPI api { BlueskyEndpoints { server.baseUrl().toString(), server.baseUrl().toString() + u"/plc"_qs,
                         cardNetwork.over() },
        keychain, clock };
};

} // namespace tunestead::testing
