#pragma once

// A Mastodon server on 127.0.0.1 for the client, channel and sign-in tests: NodeInfo, instance
// information, application registration, token exchange, the account, and statuses that honour
// "Idempotency-Key" as Mastodon does (a repeated key answers the status made the first time).

#include "app/channels/activitypub/activity_pub_client.h"
#include "testing/fake_http_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <deque>
#include <memory>

namespace tunestead::testing {

struct FakeMastodon
{
    FakeMastodon()
    {
        server.route("GET", "/.well-known/nodeinfo").handle([this](const RecordedRequest &) {
            return FakeAnswer::json(QJsonDocument(
                QJsonObject { { QStringLiteral("links"),
                    QJsonArray { QJsonObject {
                        { QStringLiteral("rel"), QStringLiteral("http://nodeinfo.diaspora.software/ns/schema/2.0") },
                        { QStringLiteral("href"), nodeInfoHref.toString() } } } } })
                                        .toJson(QJsonDocument::Compact));
        });
        server.route("GET", "/nodeinfo/2.0")
            .answerByDefault(FakeAnswer::json(R"({"version":"2.0","software":{"name":"mastodon","version":"4.3.0"}})"));
        server.route("GET", "/api/v1/instance")
            .answerByDefault(FakeAnswer::json(R"({"uri":"mastodon.test","title":"Test","version":"4.3.0"})"));
        server.route("POST", "/api/v1/apps")
            .answerByDefault(FakeAnswer::json(R"({"id":"7","client_id":"cid-1","client_secret":"secret-1"})"));
        server.route("POST", "/oauth/token")
            .answerByDefault(FakeAnswer::json(R"({"access_token":"tok-1","token_type":"Bearer"})"));
        server.route("GET", "/api/v1/accounts/verify_credentials")
            .answerByDefault(FakeAnswer::json(R"({"id":"1","username":"listener","acct":"listener"})"));
        server.route("POST", "/api/v1/statuses").handle([this](const RecordedRequest &request) {
            const QByteArray key = request.header("Idempotency-Key");
            QString id;
            if (!key.isEmpty() && statusesByKey.contains(key)) {
                id = statusesByKey.value(key);
            } else {
                id = QString::number(++statusesCreated + 110000000000000000LL);
                if (!key.isEmpty())
                    statusesByKey.insert(key, id);
            }
            if (!lostStatusAnswers.empty()) {
                FakeAnswer lost = lostStatusAnswers.front();
                lostStatusAnswers.pop_front();
                return lost;
            }
            return FakeAnswer::json(QJsonDocument(QJsonObject { { QStringLiteral("id"), id } }).toJson());
        });
    }

    /// The live client on `clock`, with the state "state-1".
    ActivityPubClient client(std::shared_ptr<Clock> clock) const
    {
        ActivityPubClient::Environment environment;
        environment.clock = std::move(clock);
        environment.state = [] { return QStringLiteral("state-1"); };
        return ActivityPubClient::live(std::move(environment));
    }

    QUrl base() const { return server.baseUrl(); }
    /// The callback the browser brings back after the user approved.
    static QUrl callback(
        const QString &code = QStringLiteral("code-1"), const QString &state = QStringLiteral("state-1"))
    {
        QUrl url(QStringLiteral("tunestead-beta://oauth/activitypub"));
        url.setQuery(QStringLiteral("code=") + code + QStringLiteral("&state=") + state);
        return url;
    }

    QList<RecordedRequest> statusRequests() const { return server.requestsTo("POST", "/api/v1/statuses"); }

    FakeHttpServer server;
    QUrl nodeInfoHref = server.url("/nodeinfo/2.0");
    int statusesCreated = 0;
    QHash<QByteArray, QString> statusesByKey;
    /// What reaches the client instead of the answer to each next status made (the status is
    /// made all the same): a connection dropped, an answer that never comes.
    std::deque<FakeAnswer> lostStatusAnswers;
};

} // namespace tunestead::testing
