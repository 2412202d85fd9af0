/*
 * Runs the ActivityPub client against a fake Mastodon server and a test clock, and the keychain
 * client against an in-memory store. Each client test builds its own fixture, settles an operation
 * on the clock, then checks both the outcome and the requests the server recorded, since several
 * rules concern what must not be sent. The sign-in tests depend on order: `startOAuth` leaves a
 * pending sign-in in the client, which `completeOAuth` reads and, on success, forgets. The
 * keychain tests write entries straight into the store and read them back through the derived
 * answers. The `_data` functions supply the rows for the test of the same name.
 */
#include "app/channels/activitypub/activity_pub_client.h"
#include "app/channels/activitypub/activity_pub_error.h"
#include "app/channels/activitypub/activity_pub_keychain_client.h"
#include "app/channels/activitypub/activity_pub_post_text.h"
#include "app/channels/activitypub/fake_mastodon.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "kit/http/http_error.h"
#include "kit/keychain/keychain_error.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// The members depend on each other in declaration order: `client` is built from `mastodon` and
// `clock`, so both must stand above it. A fixture made inside the test body gives each row an
// empty request log and no pending sign-in.
struct ClientFixture
{
    // The task is taken by value and moved on because a QCoro task cannot be copied. A failure
    // comes back in the `Settled` result instead of being thrown, so a test can go on to inspect
    // the server's log.
    template<typename T> Settled<T> run(QCoro::Task<T> task) { return runOnClock(std::move(task), *clock); }

    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    FakeMastodon mastodon;
    ActivityPubClient client = mastodon.client(clock);
};

// Answers nothing both when there was no failure and when the failure is of another type. A
// comparison with an expected kind therefore fails in both cases, instead of letting a foreign
// exception escape the test.
std::optional<ActivityPubError::Kind> kindOf(const std::exception_ptr &failure)
{
    // No failure at all is an answer too: rethrowing a null pointer would end the executable.
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const ActivityPubError &error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// Lets the optional visibility be a column type in a test table. The macro has to stand outside
// any namespace and before the first `addColumn` or `QFETCH` with this type, hence the fully
// qualified name.
Q_DECLARE_METATYPE(std::optional<tunestead::ActivityPubPostVisibility>)

class ActivityPubClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, so work left posted by
    // one row does not run during the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void serverInputBecomesAServerURL_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("url"); // empty: fails
        // The expected kind travels as an int, with -1 for success. The enumerators start at 0, so
        // -1 can't be mistaken for one of them.
        QTest::addColumn<int>("error");
        const int none = -1;
        const int handle = int(ActivityPubError::Kind::invalidHandle);
        const int server = int(ActivityPubError::Kind::invalidServerURL);

        QTest::newRow("handle") << u"user@mastodon.social"_s << u"https://mastodon.social"_s << none;
        // Surrounding blanks, the tab included, and the leading @ are dropped before the handle is
        // split, so the result equals that of the plain handle above.
        QTest::newRow("handle with leading @ and spaces")
            << u" \t@user@mastodon.social  "_s << u"https://mastodon.social"_s << none;
        // The pieces are "a", "b" and "host.example"; only the last one names the server.
        QTest::newRow("three pieces take the last") << u"@a@b@host.example"_s << u"https://host.example"_s << none;
        // An @ makes the text a handle, so a missing half is reported as `invalidHandle`. Texts
        // without an @ that name no server, such as the empty one, give `invalidServerURL`
        // instead.
        QTest::newRow("@ and a user name only") << u"@user"_s << QString() << handle;
        QTest::newRow("a user name and @ only") << u"user@"_s << QString() << handle;
        QTest::newRow("bare host") << u"mastodon.social"_s << u"https://mastodon.social"_s << none;
        QTest::newRow("http keeps its scheme") << u"http://localhost:3000"_s << u"http://localhost:3000"_s << none;
        QTest::newRow("http without separator has no host") << u"httpmastodon"_s << QString() << server;
        QTest::newRow("a path stays") << u"https://example.org/social"_s << u"https://example.org/social"_s << none;
        QTest::newRow("empty") << QString() << QString() << server;
    }

    void serverInputBecomesAServerURL()
    {
        QFETCH(QString, input);
        QFETCH(QString, url);
        QFETCH(int, error);
        std::optional<ActivityPubError::Kind> failure;
        QUrl parsed;
        try {
            parsed = ActivityPubClient::serverURL(input);
        } catch (const ActivityPubError &e) {
            failure = e.kind();
        }
        // A success row needs both checks: nothing was thrown and the URL matches. In an error row
        // a missing failure is an empty optional, which never equals the expected kind.
        if (error < 0) {
            QVERIFY(!failure);
            QCOMPARE(parsed.toString(), url);
        } else {
            QCOMPARE(failure, std::optional(ActivityPubError::Kind(error)));
        }
    }

    // The expected counts are the plain characters plus 23 for each link, whatever the link's real
    // length.
    void postLengthCountsLinksAs23_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        // "Listening to " has 13 characters with its trailing space, and 13 + 23 = 36.
        QTest::newRow("thirteen characters and a link") << u"Listening to https://example.org/a/very/long/path"_s << 36;
        QTest::newRow("twelve characters and a link") << u"Now playing https://x.y"_s << 35;
        QTest::newRow("no link") << u"Song by Band"_s << 12;
        // 23 + 1 + 23 = 47; the space between the links counts as an ordinary character.
        QTest::newRow("two links and one space") << u"https://a.example https://b.example/c"_s << 47;
        QTest::newRow("punctuation after a link is part of it") << u"https://a.example!"_s << 23;
        // The thumb and its skin tone take two UTF-16 units each, so the string's size is 7.
        // Counted as the user sees it, the text has one emoji and three more characters, which
        // makes 4.
        QTest::newRow("an emoji with modifiers is one character") << u"\U0001F44D\U0001F3FD ok"_s << 4;
        QTest::newRow("empty") << QString() << 0;
    }

    void postLengthCountsLinksAs23()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QCOMPARE(activityPubCharacterCount(text), count);
    }

    // Matching is neither trimmed nor case-folded: "Public" and " public" give no visibility
    // rather than a near match.
    void visibilityIsReadFromItsExactRawText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<ActivityPubPostVisibility>>("visibility");
        QTest::newRow("public") << u"public"_s << std::optional(ActivityPubPostVisibility::public_);
        QTest::newRow("direct") << u"direct"_s << std::optional(ActivityPubPostVisibility::direct);
        QTest::newRow("capitalised") << u"Public"_s << std::optional<ActivityPubPostVisibility>();
        QTest::newRow("leading space") << u" public"_s << std::optional<ActivityPubPostVisibility>();
    }

    void visibilityIsReadFromItsExactRawText()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<ActivityPubPostVisibility>, visibility);
        QCOMPARE(activityPubPostVisibility(text), visibility);
    }

    // Follows one sign-in from start to finish: connection step, registration, authorization page,
    // code exchange, and then the same callback a second time.
    void signInRegistersAndExchangesTheCode()
    {
        ClientFixture f;
        const Settled<QUrl> started = f.run(f.client.startOAuth(f.mastodon.base()));
        QVERIFY(started.succeeded());

        const QString base = f.mastodon.base().toString();
        // Compared in the fully encoded form, because the default form of `toString` decodes some
        // escapes and would hide an encoding mistake in the redirect address or in the space
        // between the scopes.
        QCOMPARE(started.value->toString(QUrl::FullyEncoded),
            base
                + u"/oauth/authorize?client_id=cid-1&redirect_uri=tunestead-beta%3A%2F%2Foauth%2Factivitypub"
                  u"&scope=write%3Astatuses%20read%3Aaccounts&response_type=code&state=state-1"_s);

        // The log is checked in order: the server is looked up through nodeinfo, then its instance
        // is read, and only then is the application registered. No access token exists yet, so
        // none of these requests may carry an Authorization header.
        QList<QByteArray> targets;
        for (const RecordedRequest &request : f.mastodon.server.requests()) {
            targets << request.method + ' ' + request.target;
            QCOMPARE(request.header("User-Agent"), QByteArray("Tunestead"));
            QVERIFY(!request.hasHeader("Authorization"));
        }
        QCOMPARE(targets,
            (QList<QByteArray> {
                "GET /.well-known/nodeinfo", "GET /nodeinfo/2.0", "GET /api/v1/instance", "POST /api/v1/apps" }));
        QCOMPARE(f.mastodon.server.requestsTo("POST", "/api/v1/apps").first().body,
            QByteArray("client_name=Tunestead&redirect_uris=tunestead-beta%3A%2F%2Foauth%2Factivitypub"
                       "&scopes=write%3Astatuses%20read%3Aaccounts&website=https%3A%2F%2Ftunestead.org"));

        // Emptying the log makes the count below cover the completion alone. It is a single
        // request: the connection step isn't repeated, and the client id and secret come from the
        // pending sign-in.
        f.mastodon.server.clearLog();
        const Settled<QString> token = f.run(f.client.completeOAuth(FakeMastodon::callback()));
        QVERIFY(token.succeeded());
        QCOMPARE(*token.value, u"tok-1"_s);
        QCOMPARE(f.mastodon.server.requestCount(), 1);
        // The redirect address and the scopes repeat those of the authorization page, and the code
        // is the one the callback carried.
        QCOMPARE(f.mastodon.server.requests().first().body,
            QByteArray("client_id=cid-1&client_secret=secret-1&grant_type=authorization_code"
                       "&scope=write%3Astatuses%20read%3Aaccounts&code=code-1"
                       "&redirect_uri=tunestead-beta%3A%2F%2Foauth%2Factivitypub"));

        // A completed sign-in is forgotten: the same callback again finds nothing pending.
        const Settled<QString> again = f.run(f.client.completeOAuth(FakeMastodon::callback()));
        QCOMPARE(kindOf(again.error), std::optional(ActivityPubError::Kind::oauthPendingClientMissing));
    }

    void completionWithoutAStartedSignInFails()
    {
        ClientFixture f;
        const Settled<QString> token = f.run(f.client.completeOAuth(FakeMastodon::callback()));
        QCOMPARE(kindOf(token.error), std::optional(ActivityPubError::Kind::oauthPendingClientMissing));
        // The missing sign-in is noticed before anything is sent.
        QCOMPARE(f.mastodon.server.requestCount(), 0);
    }

    // The first two rows have a usable code, so only the state can get them refused. The last two
    // carry the right state, so it is the "error" that refuses them; its description is shown when
    // there is one, otherwise the bare error code.
    void callbacksThatAreNoApprovalFail_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");
        QTest::newRow("another sign-in's state")
            << u"code=code-1&state=forged"_s << u"Authentication failed: The answer does not belong to this sign-in."_s;
        QTest::newRow("no state") << u"code=code-1"_s
                                  << u"Authentication failed: The answer does not belong to this sign-in."_s;
        QTest::newRow("the user refused")
            << u"error=access_denied&error_description=The%20resource%20owner%20denied%20the%20request.&state=state-1"_s
            << u"Authentication failed: The resource owner denied the request."_s;
        QTest::newRow("a refusal without description")
            << u"error=access_denied&state=state-1"_s << u"Authentication failed: access_denied"_s;
    }

    void callbacksThatAreNoApprovalFail()
    {
        QFETCH(QString, query);
        QFETCH(QString, message);
        ClientFixture f;
        QVERIFY(f.run(f.client.startOAuth(f.mastodon.base())).succeeded());
        // `startOAuth` has already made requests; without this the zero count below could not
        // hold.
        f.mastodon.server.clearLog();

        QUrl callback(u"tunestead-beta://oauth/activitypub"_s);
        callback.setQuery(query);
        const Settled<QString> refused = f.run(f.client.completeOAuth(callback));
        const std::optional<ActivityPubError> error = refused.errorAs<ActivityPubError>();
        // Must come before the dereferences below, since the optional is empty when the callback
        // succeeded or failed with another type.
        QVERIFY2(error, "the callback was taken as an approval");
        QCOMPARE(error->kind(), ActivityPubError::Kind::oauthFailed);
        QCOMPARE(error->message(), message);
        QCOMPARE(f.mastodon.server.requestCount(), 0);

        // The sign-in is still pending: its own callback completes it.
        const Settled<QString> token = f.run(f.client.completeOAuth(FakeMastodon::callback()));
        QVERIFY(token.succeeded());
    }

    // Without a scheme, "mastodon.example" parses as a relative path, so the URL has no host even
    // though the text looks like one.
    void onlyHttpsServersAreSpokenTo_data()
    {
        QTest::addColumn<QUrl>("server");
        QTest::newRow("plain http") << QUrl(u"http://mastodon.example"_s);
        QTest::newRow("another scheme") << QUrl(u"ftp://mastodon.example"_s);
        QTest::newRow("no host") << QUrl(u"mastodon.example"_s);
    }

    void onlyHttpsServersAreSpokenTo()
    {
        QFETCH(QUrl, server);
        ClientFixture f;
        // Starting a sign-in, verifying and publishing are each tried, because each takes the
        // server from its caller and has to refuse it by itself.
        QCOMPARE(
            kindOf(f.run(f.client.startOAuth(server)).error), std::optional(ActivityPubError::Kind::invalidServerURL));
        QCOMPARE(kindOf(f.run(f.client.verifyCredentials(server, u"tok"_s)).error),
            std::optional(ActivityPubError::Kind::invalidServerURL));
        QCOMPARE(kindOf(f.run(f.client.publishPost(
                                  server, u"tok"_s, u"text"_s, ActivityPubPostVisibility::public_, std::nullopt))
                            .error),
            std::optional(ActivityPubError::Kind::invalidServerURL));
        QVERIFY(ActivityPubClient::isSecureServer(QUrl(u"https://mastodon.example"_s)));
        // The exception for plain http covers loopback addresses, here the IPv6 one with a port.
        QVERIFY(ActivityPubClient::isSecureServer(QUrl(u"http://[::1]:3000"_s)));
    }

    // The nodeinfo document names a link that the client would fetch next. When that link leads to
    // another server it is skipped, and the connection step goes on with the instance request
    // instead of failing.
    void nodeInfoOnAnotherOriginIsNotFollowed()
    {
        ClientFixture f;
        FakeHttpServer elsewhere;
        // The other server has a valid answer ready, so a client that did follow the link would
        // succeed and be caught only by the request count.
        elsewhere.route("GET", "/nodeinfo/2.0").answerByDefault(FakeAnswer::json("{\"software\":{\"name\":\"x\"}}"));
        f.mastodon.nodeInfoHref = elsewhere.url("/nodeinfo/2.0");

        const Settled<QString> username = f.run(f.client.verifyCredentials(f.mastodon.base(), u"tok-1"_s));
        QVERIFY(username.succeeded());
        QCOMPARE(elsewhere.requestCount(), 0);
        QCOMPARE(f.mastodon.server.requestsTo("GET", "/api/v1/instance").size(), 1);
    }

    // "username" wins over "acct" when both are present; "acct", which may include a host, is used
    // only when there is no user name.
    void verifyingAnswersTheUserNameElseTheAccount_data()
    {
        QTest::addColumn<QByteArray>("account");
        QTest::addColumn<QString>("username");
        QTest::newRow("user name") << QByteArray("{\"username\":\"listener\",\"acct\":\"listener@elsewhere\"}")
                                   << u"listener"_s;
        QTest::newRow("acct only") << QByteArray("{\"acct\":\"listener@elsewhere\"}") << u"listener@elsewhere"_s;
    }

    void verifyingAnswersTheUserNameElseTheAccount()
    {
        QFETCH(QByteArray, account);
        QFETCH(QString, username);
        ClientFixture f;
        f.mastodon.server.route("GET", "/api/v1/accounts/verify_credentials").answer(FakeAnswer::json(account));
        const Settled<QString> verified = f.run(f.client.verifyCredentials(f.mastodon.base(), u"tok-1"_s));
        QVERIFY(verified.succeeded());
        QCOMPARE(*verified.value, username);
        const RecordedRequest request
            = f.mastodon.server.requestsTo("GET", "/api/v1/accounts/verify_credentials").first();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-1"));
    }

    // Covers what a post puts on the wire: token, idempotency key, content type and body.
    void publishingSendsTextVisibilityAndKey()
    {
        ClientFixture f;
        const Settled<QString> posted = f.run(f.client.publishPost(f.mastodon.base(), u"tok-1"_s,
            u"Song by Band & Co \"live\""_s, ActivityPubPostVisibility::unlisted, u"key-1"_s));
        QVERIFY(posted.succeeded());
        QCOMPARE(*posted.value, u"110000000000000001"_s);
        const QList<RecordedRequest> statuses = f.mastodon.statusRequests();
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(statuses[0].header("Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(statuses[0].header("Idempotency-Key"), QByteArray("key-1"));
        QCOMPARE(statuses[0].header("Content-Type"), QByteArray("application/json"));
        // The body is compared byte for byte, so key order and spacing matter as well. The quotes
        // in the text are escaped, while the ampersand stays as it is because this is JSON and not
        // a form.
        QCOMPARE(statuses[0].body,
            QByteArray("{\"status\":\"Song by Band & Co \\\"live\\\"\",\"visibility\":\"unlisted\"}"));
        // The connection step ran first, with the token.
        QCOMPARE(f.mastodon.server.requests().first().header("Authorization"), QByteArray("Bearer tok-1"));
    }

    // The rows fail at different points: a refused status code, an instance answer that is not
    // JSON, and a JSON answer to the post that lacks the "id" the client has to return. The last
    // two arrive with status 200, so the status alone does not make an answer good.
    void failuresOfTheServerReachTheCaller_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::newRow("refused post") << QByteArray("/api/v1/statuses") << 422
                                      << QByteArray("{\"error\":\"Validation failed\"}")
                                      << int(HttpError::Kind::unacceptableStatus);
        QTest::newRow("an HTML page for the instance")
            << QByteArray("/api/v1/instance") << 200 << QByteArray("<html>Hello</html>")
            << int(HttpError::Kind::decoding);
        QTest::newRow("a status without id")
            << QByteArray("/api/v1/statuses") << 200 << QByteArray("{\"uri\":\"x\"}") << int(HttpError::Kind::decoding);
    }

    void failuresOfTheServerReachTheCaller()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        ClientFixture f;
        // Creating a status is the POST among these paths; the instance is read with GET. A route
        // under the wrong method would leave the fake's usual answer in place and the post would
        // succeed.
        const QByteArray method = path == "/api/v1/statuses" ? "POST" : "GET";
        // The HTML page is labelled application/json too, so it is the body itself that cannot be
        // decoded.
        f.mastodon.server.route(method, path).answer(FakeAnswer::withStatus(status, body, "application/json"));
        const Settled<QString> posted = f.run(f.client.publishPost(
            f.mastodon.base(), u"tok-1"_s, u"text"_s, ActivityPubPostVisibility::public_, std::nullopt));
        // Checked apart from the error, so a task still waiting is told from one that ended with
        // the wrong failure.
        QVERIFY(posted.done);
        // The type is `HttpError` itself: the client does not wrap these failures in an
        // `ActivityPubError`.
        QVERIFY(posted.errorAs<HttpError>());
        QCOMPARE(int(posted.errorAs<HttpError>()->kind()), kind);
    }
};

// Checks the keychain client's derived answers, its stop at a failed write, and how far clearing
// reaches. `Keychain` joins a store, an instance keychain over it and the client over that, in the
// order in which each needs the one before.
class ActivityPubKeychainClientTest : public QObject
{
    Q_OBJECT

    struct Keychain
    {
        std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
        ChannelKeychain keychain { ChannelInstanceID(u"activitypub"_s), store };
        ActivityPubKeychainClient client = ActivityPubKeychainClient::over(keychain);

        void put(const QString &key, const QString &value)
        {
            // Writes under the instance's service name directly in the store, so a test can set up
            // entries without going through the client's own writes.
            storeEntries(*store, keychain.service(), { { key, value } });
        }
    };

private Q_SLOTS:
    // Being authenticated needs the entries only to exist, while the handle and the host need a
    // server address with a host. That is why an empty or scheme-less server is authenticated and
    // still has no handle. An empty user name is kept, which gives "@" + "" + "@mastodon.social".
    void derivedAnswers_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QString>("handle"); // empty: none
        QTest::addColumn<QString>("host");
        QTest::newRow("an account") << u"https://mastodon.social"_s << u"listener"_s << true
                                    << u"@listener@mastodon.social"_s << u"mastodon.social"_s;
        QTest::newRow("empty server") << QString() << u"listener"_s << true << QString() << QString();
        QTest::newRow("server without scheme")
            << u"mastodon.social"_s << u"listener"_s << true << QString() << QString();
        QTest::newRow("empty user name") << u"https://mastodon.social"_s << QString() << true << u"@@mastodon.social"_s
                                         << u"mastodon.social"_s;
    }

    void derivedAnswers()
    {
        QFETCH(QString, server);
        QFETCH(QString, username);
        QFETCH(bool, authenticated);
        QFETCH(QString, handle);
        QFETCH(QString, host);
        Keychain k;
        // The token is empty in every row, to show that an empty text counts as stored.
        k.put(u"accessToken"_s, QString());
        k.put(u"serverURL"_s, server);
        k.put(u"username"_s, username);
        QCOMPARE(k.client.isAuthenticated(), authenticated);
        QCOMPARE(k.client.fullHandle(), handle.isEmpty() ? std::nullopt : std::optional(handle));
        QCOMPARE(k.client.serverHost(), host.isEmpty() ? std::nullopt : std::optional(host));
    }

    void storingStopsAtTheFirstFailure()
    {
        Keychain k;
        k.keychain.setForceSetFailure(true);
        // The client's functions hold their own copies of the keychain, so the client is built
        // again after the flag is set.
        k.client = ActivityPubKeychainClient::over(k.keychain);
        QCoro::Task<void> refused = k.client.store(u"tok"_s, u"https://a.example"_s, u"me"_s);
        QVERIFY_THROWS_EXCEPTION(KeychainError, waitForTask(std::move(refused)));
        // The token is written first, so its refusal leaves no entry behind.
        QVERIFY(!k.client.accessToken());
        QVERIFY(!k.client.isAuthenticated());
    }

    // The two instances share one store and differ only in their service name, which is what
    // clearing must go by.
    void clearingRemovesEveryEntryOfTheInstanceOnly()
    {
        Keychain k;
        k.put(u"accessToken"_s, u"tok"_s);
        k.put(u"serverURL"_s, u"https://a.example"_s);
        // Not one of the client's three entries: it must vanish too, which shows that clearing is
        // not limited to the names the client knows.
        k.put(u"other"_s, u"x"_s);
        const ChannelKeychain elsewhere(ChannelInstanceID(u"bluesky"_s), k.store);
        storeEntries(*k.store, elsewhere.service(), { { u"accessToken"_s, u"b"_s } });
        const ActivityPubKeychainClient other = ActivityPubKeychainClient::over(elsewhere);
        // A token without a server address is not enough to be authenticated.
        QVERIFY(!other.isAuthenticated());

        waitForTask(k.client.clear());
        QVERIFY(!k.client.isAuthenticated());
        QVERIFY(!k.client.fullHandle());
        QVERIFY(!k.keychain.string(u"other"_s));
        QCOMPARE(other.accessToken(), std::optional(u"b"_s));
    }
};

// Both test classes use `Q_OBJECT` in a source file, so the generated moc code has to be included
// below, after their definitions.
TUNESTEAD_TEST(ActivityPubClientTest)
TUNESTEAD_TEST(ActivityPubKeychainClientTest)
#include "activity_pub_client_test.moc"
