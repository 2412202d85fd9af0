/*
 * Runs the Bluesky client against a scripted HTTP server and checks what it sends, stores and
 * throws, then checks the text helpers for facets, grapheme counts, post limits and record keys on
 * their own. A test of the client makes a fresh `FakeBluesky`, which holds the server, the
 * keychain and the network used for link cards, so no session or request log carries over to the
 * next test. Posting tests sign in first and then store `serviceURL`, because the client finds its
 * tokens and its server in the keychain. They script routes before the call and afterwards compare
 * the server's request log, the record sent and the addresses the card network reached. Table
 * tests take their rows from the `_data` slot of the same name.
 */
#include "app/channels/bluesky/bluesky_client.h"
#include "app/channels/bluesky/bluesky_error.h"
#include "app/channels/bluesky/fake_bluesky.h"
#include "app/channels/open_graph/public_address_guard.h"
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "kit/async/error_description.h"
#include "kit/keychain/memory_keychain_store.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

// Both are negative so that they stay apart from error kinds numbered from zero up, since `kindOf`
// returns either through the same int.
constexpr int kNoError = -1;
constexpr int kOtherError = -2;

/// The kind of the Bluesky error `run` throws, else `kNoError` or `kOtherError`: nothing escapes,
/// so a failing case fails alone.
int kindOf(const std::function<void()> &run)
{
    // The task has to be awaited inside `run`: `waitForTask` rethrows the task's exception there,
    // within this try block. A task awaited before the call would throw past it and end the test
    // without a comparison.
    try {
        run();
    } catch (const BlueskyError &error) {
        return int(error.kind());
    } catch (...) {
        return kOtherError;
    }
    return kNoError;
}

/// An https-like page "/song" whose card has a picture of `imageSize` bytes, "/cover.jpg",
/// which the fake's server stores as a blob. Gives the page's address and the blob.
std::pair<QString, QJsonObject> servePageWithCover(FakeBluesky &f, int imageSize)
{
    // The routes here use `answerByDefault`, which goes on answering, while `answer` serves one
    // request. A test that posts the same link twice has the page and picture fetched again and
    // needs them to be there the second time.
    f.server.route("GET", "/cover.jpg")
        .answerByDefault(FakeAnswer::withStatus(200, QByteArray(imageSize, 'j'), "image/jpeg"));
    // What the upload route returns is also handed to the caller, so a test can demand that the
    // record's `thumb` is this very object, with its reference, type and size unchanged.
    const QJsonObject blob { { u"$type"_qs, u"blob"_qs }, { u"ref"_qs, QJsonObject { { u"$link"_qs, u"bafk"_qs } } },
        { u"mimeType"_qs, u"image/jpeg"_qs }, { u"size"_qs, imageSize } };
    f.server.route("POST", "/pds/xrpc/com.atproto.repo.uploadBlob")
        .answerByDefault(FakeAnswer::json(compact(QJsonObject { { u"blob"_qs, blob } })));
    // The page has both a plain title, "Doc", and an `og:title`, "Song". A card titled "Song"
    // therefore shows that the Open Graph title wins. The picture's address is absolute and on the
    // fake server, so its fetch appears in the same request log.
    f.server.route("GET", "/song")
        .answerByDefault(FakeAnswer::withStatus(200,
            "<title>Doc</title><meta property=\"og:title\" content=\"Song\">"
            "<meta property=\"og:description\" content=\"By Artist\">"
            "<meta property=\"og:image\" content=\""
                + (f.server.baseUrl().toString() + u"/cover.jpg"_qs).toUtf8() + "\">",
            "text/html"));
    return { f.server.baseUrl().toString() + u"/song"_qs, blob };
}

} // namespace

// Qt Test calls each private slot as a test of its own, and a slot ending in `_data` fills the
// table for the slot without that ending. A failed QCOMPARE returns from the slot at once, so
// later checks may rely on earlier ones, such as a size check before an index.
class BlueskyClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Login needs three steps before the password is sent: the handle gives a DID, the DID's
    // document names a personal data server, and the session is created there. The returned
    // session carries that server as its last field.
    void loginFollowsHandleToDidToServer()
    {
        FakeBluesky f;
        const BlueskySession session = waitForTask(f.api.login(u"me.example.com"_qs, u"app-pass"_qs));
        QCOMPARE(session,
            (BlueskySession { u"access-1"_qs, u"refresh-1"_qs, u"me.example.com"_qs, kDid, f.pds() }));
        // The "/pds" prefix is what tells the server named by the DID document from the default
        // one, which answers without a prefix. Finding the login here shows that the app password
        // went to the account's own server.
        const auto logins = f.server.requestsTo("POST", "/pds/xrpc/com.atproto.server.createSession");
        QCOMPARE(logins.size(), 1);
        QCOMPARE(json(logins[0].body),
            (QJsonObject { { u"identifier"_qs, u"me.example.com"_qs }, { u"password"_qs, u"app-pass"_qs } }));
        // Login itself writes both tokens to the keychain; later calls such as `createPost` and
        // `refreshSession` take no token argument and depend on that.
        QCOMPARE(f.keychain.string(u"accessToken"_qs), std::optional(u"access-1"_qs));
        QCOMPARE(f.keychain.string(u"refreshToken"_qs), std::optional(u"refresh-1"_qs));
    }

    // The handle holds "&" and "=" on purpose. Put into the query as it stands, "x&did=y.example"
    // would split into a handle "x" and a second parameter "did".
    void handlesAreEncodedAndUnknownIdentitiesUseTheDefaultServer()
    {
        FakeBluesky f;
        // Without the "/pds" prefix this is the default server, the one expected to receive the
        // login once no other server can be found for the identity.
        f.server.route("POST", "/xrpc/com.atproto.server.createSession")
            .answer(FakeAnswer::json(sessionAnswer(u"a"_qs)));
        // The predicate compares the decoded parameter, so this answer is given just when the
        // whole handle arrived as one value. The DID in it is a "did:web", a kind that the
        // "did:plc" directory does not list.
        f.server.route("GET", "/xrpc/com.atproto.identity.resolveHandle", [](const RecordedRequest &r) {
            return r.queryItems().queryItemValue(u"handle"_qs, QUrl::FullyDecoded) == u"x&did=y.example";
        }).answer(FakeAnswer::json(compact(QJsonObject { { u"did"_qs, u"did:web:evil.example"_qs } })));
        const BlueskySession session = waitForTask(f.api.login(u"x&did=y.example"_qs, u"pw"_qs));
        QCOMPARE(session.serviceURL, f.server.baseUrl().toString());
        // Resolving the handle is the first request of a login, so the first log entry holds the
        // encoded query. The raw target is checked because a decoded one could not show whether
        // "%26" and "%3D" were sent.
        const QByteArray target = f.server.requests().first().target;
        QVERIFY2(target.contains("handle=x%26did%3Dy.example"), target.constData());
        // A DID that is not "did:plc" must not be sent to the directory at all; falling back to
        // the default server happens without that request.
        QCOMPARE(f.server.requestsTo("GET", "/plc/did:web:evil.example").size(), 0);
    }

    // The status decides both the kind and the text. 400 and 401 pass on the server's message, 429
    // carries no text, and 502 builds its text from the status and the error name: "status 502
    // AuthFactor".
    void loginErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("401") << 401 << int(BlueskyError::Kind::loginFailed) << u"Invalid identifier or password"_qs;
        QTest::newRow("400") << 400 << int(BlueskyError::Kind::loginFailed) << u"Invalid identifier or password"_qs;
        QTest::newRow("429") << 429 << int(BlueskyError::Kind::rateLimited) << QString();
        QTest::newRow("502") << 502 << int(BlueskyError::Kind::networkError) << u"status 502 AuthFactor"_qs;
    }

    void loginErrors()
    {
        QFETCH(int, status);
        QFETCH(int, kind);
        QFETCH(QString, text);
        FakeBluesky f;
        // Name and message are the same in all rows, so a difference in the result can come from
        // the status alone.
        f.server.route("POST", "/pds/xrpc/com.atproto.server.createSession")
            .answer(xrpcError(status, u"AuthFactor"_qs, u"Invalid identifier or password"_qs));
        // The try block stands here in place of `kindOf` because the error's text is compared too.
        // QFAIL covers the case in which login returns normally, which would otherwise skip both
        // comparisons.
        try {
            waitForTask(f.api.login(u"me.example.com"_qs, u"pw"_qs));
            QFAIL("signed in");
        } catch (const BlueskyError &error) {
            QCOMPARE(int(error.kind()), kind);
            QCOMPARE(error.text(), text);
        }
        // A failed login must leave the keychain without an access token, or later calls would
        // take the instance for signed in.
        QCOMPARE(f.keychain.string(u"accessToken"_qs), std::optional<QString>());
    }

    // Follows one post through all its parts: text, three kinds of facet, link card and uploaded
    // thumbnail. It is the test that pins the exact JSON of the record.
    void postCarriesFacetsCardAndThumbnail()
    {
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        // Exactly 1,000,000 bytes is the largest thumbnail accepted. The row "one byte too big" in
        // `thumbnailsAreGuarded_data` holds the other side of this limit, so both have to change
        // together.
        const QByteArray image(1000000, 'j');
        const auto [page, blob] = servePageWithCover(f, int(image.size()));
        // From here on the log holds the requests of the post alone, which keeps the counts below
        // independent of the set-up.
        f.server.clearLog();
        const QString text = u"Café #jazz with @friend.example.com "_qs + page;
        const QString uri = waitForTask(f.api.createPost(text, u"3kabcdefghij2"_qs));
        // The URI is built from the account's DID and the record key that was passed in, so the
        // caller knows the address of a keyed post in advance.
        QCOMPARE(uri, u"at://"_qs + kDid + u"/app.bsky.feed.post/3kabcdefghij2"_qs);

        const QJsonObject request = f.lastRecordRequest();
        QCOMPARE(request.value(u"repo"_qs).toString(), kDid);
        QCOMPARE(request.value(u"collection"_qs).toString(), u"app.bsky.feed.post"_qs);
        QCOMPARE(request.value(u"validate"_qs).toBool(), true);
        const QJsonObject record = request.value(u"record"_qs).toObject();
        QCOMPARE(record.value(u"text"_qs).toString(), text);
        QVERIFY(!record.value(u"createdAt"_qs).toString().isEmpty());
        // "Café " is 6 bytes in UTF-8: offsets count bytes, not characters.
        const qint64 linkStart = QByteArray("Café #jazz with @friend.example.com ").size();
        // The facets are expected as mention, link, tag, although the tag comes first in the text:
        // the record keeps the order of `detectBlueskyFacets`. With the 6 bytes of "Café " in
        // front, "#jazz" is 6 to 11, "with " ends at 17, the 19-byte mention ends at 36 and the
        // link starts at 37. The mention holds the DID its handle resolved to, not the handle.
        const QJsonArray expectedFacets {
            QJsonObject { { u"index"_qs, QJsonObject { { u"byteStart"_qs, 17 }, { u"byteEnd"_qs, 36 } } },
                { u"features"_qs,
                    QJsonArray { QJsonObject { { u"$type"_qs, u"app.bsky.richtext.facet#mention"_qs },
                        { u"did"_qs, kFriendDid } } } } },
            QJsonObject { { u"index"_qs,
                              QJsonObject { { u"byteStart"_qs, linkStart },
                                  { u"byteEnd"_qs, linkStart + page.toUtf8().size() } } },
                { u"features"_qs,
                    QJsonArray { QJsonObject {
                        { u"$type"_qs, u"app.bsky.richtext.facet#link"_qs }, { u"uri"_qs, page } } } } },
            QJsonObject { { u"index"_qs, QJsonObject { { u"byteStart"_qs, 6 }, { u"byteEnd"_qs, 11 } } },
                { u"features"_qs,
                    QJsonArray { QJsonObject {
                        { u"$type"_qs, u"app.bsky.richtext.facet#tag"_qs }, { u"tag"_qs, u"jazz"_qs } } } } },
        };
        QCOMPARE(record.value(u"facets"_qs).toArray(), expectedFacets);
        const QJsonObject expectedEmbed { { u"$type"_qs, u"app.bsky.embed.external"_qs },
            { u"external"_qs,
                QJsonObject { { u"uri"_qs, page }, { u"title"_qs, u"Song"_qs }, { u"description"_qs, u"By Artist"_qs },
                    { u"thumb"_qs, blob } } } };
        // The comparison covers the whole embed, so an extra or missing member fails too. The
        // `thumb` is the blob exactly as the upload answered it.
        QCOMPARE(record.value(u"embed"_qs).toObject(), expectedEmbed);
        // The picture is uploaded once, byte for byte, with the stored access token. The upload
        // has to come before the record is created, since the record refers to the blob.
        const auto uploads = f.server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.uploadBlob");
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads[0].body, image);
        QCOMPARE(uploads[0].header("Authorization"), QByteArray("Bearer access-1"));
        // The page and its image came through the test's network.
        QCOMPARE(f.cardNetwork.reached(),
            QList<QUrl>({ QUrl(page), QUrl(f.server.baseUrl().toString() + u"/cover.jpg"_qs) }));
    }

    // In these rows the post still goes out with its card, but without a thumbnail. The last
    // column tells how far the fetch got: size and type are refused after the picture's server was
    // asked, a private address before any request, and a redirect after its first hop.
    void thumbnailsAreGuarded_data()
    {
        QTest::addColumn<QString>("imagePath");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("size");
        // What the fetches of the page and of its image reach, after the page.
        QTest::addColumn<QStringList>("reached");
        QTest::newRow("one byte too big") << u"/big.jpg"_qs << QByteArray("image/jpeg") << 1000001
                                          << QStringList { u"/big.jpg"_qs };
        QTest::newRow("not an image") << u"/page.html"_qs << QByteArray("text/html") << 10
                                      << QStringList { u"/page.html"_qs };
        QTest::newRow("private address") << u"http://10.0.0.1/cover.jpg"_qs << QByteArray("image/jpeg") << 10
                                         << QStringList();
        QTest::newRow("redirect to a private address") << u"/hop.jpg"_qs << QByteArray("image/jpeg") << 10
                                                       << QStringList { u"/hop.jpg"_qs };
    }

    void thumbnailsAreGuarded()
    {
        QFETCH(QString, imagePath);
        QFETCH(QByteArray, contentType);
        QFETCH(int, size);
        QFETCH(QStringList, reached);
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        // A path beginning with "http" is taken as a full address; the other paths are put on the
        // fake server.
        const QString image
            = imagePath.startsWith(u"http") ? imagePath : f.server.baseUrl().toString() + imagePath;
        f.server.route("GET", "/song").answer(FakeAnswer::withStatus(
            200, "<meta property=\"og:image\" content=\"" + image.toUtf8() + "\">", "text/html"));
        f.server.route("GET", imagePath.toUtf8()).answer(FakeAnswer::withStatus(200, QByteArray(size, 'x'), contentType));
        // In the redirect row this is the same path that was given a picture just above, and the
        // row counts on the redirect, set last, being the answer.
        f.server.route("GET", "/hop.jpg")
            .answer(FakeAnswer::redirect(302, QUrl(u"http://192.168.1.1/cover.jpg"_qs)));
        const QString page = f.server.baseUrl().toString() + u"/song"_qs;
        waitForTask(f.api.createPost(u"Now "_qs + page, std::nullopt));
        // Each step into a missing member yields an undefined value and in the end an empty
        // object. A record without a card would therefore fail at the `uri` comparison below, not
        // crash here.
        const QJsonObject external
            = f.lastRecordRequest()[u"record"_qs][u"embed"_qs][u"external"_qs].toObject();
        QCOMPARE(external.value(u"uri"_qs).toString(), page);
        // The refusal costs the card its picture and nothing more: the address is still there, and
        // no upload was tried. The checks after this one tell a refusal by the guard from one by
        // the fake network, which would also leave out the thumbnail.
        QVERIFY(!external.contains(u"thumb"_qs));
        QCOMPARE(f.server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.uploadBlob").size(), 0);
        // Refused by the guard, not by the test's network.
        QCOMPARE(f.cardNetwork.refused(), QList<QUrl>());
        // The page is fetched in all rows, so it heads the list; the row's paths follow in the
        // order they were reached.
        QList<QUrl> expected { QUrl(page) };
        for (const QString &path : reached)
            expected.append(QUrl(f.server.baseUrl().toString() + path));
        QCOMPARE(f.cardNetwork.reached(), expected);
    }

    // Titles of songs and bands can look like addresses. These rows put a colon, dots or a
    // "mailto:" address before the real link, and the last one has a bare domain and no link,
    // which must give no card.
    void theCardComesFromTheFirstLink_data()
    {
        QTest::addColumn<QString>("before");
        // Whether the text ends with the page's link.
        QTest::addColumn<bool>("linked");
        QTest::newRow("a word with a colon in the title") << u"Re:Zero Opening by Anime Band "_qs << true;
        QTest::newRow("dotted words in the title") << u"Ms.Jackson live.fm set by Outkast "_qs << true;
        QTest::newRow("an address of another scheme first") << u"mailto:me@example.com then "_qs << true;
        QTest::newRow("a bare domain alone") << u"Listen on example.com/song"_qs << false;
    }

    void theCardComesFromTheFirstLink()
    {
        QFETCH(QString, before);
        QFETCH(bool, linked);
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        f.server.route("GET", "/song")
            .answerByDefault(FakeAnswer::withStatus(200, "<meta property=\"og:title\" content=\"Song\">", "text/html"));
        const QString page = f.server.baseUrl().toString() + u"/song"_qs;
        // In the row without a link the text is `before` alone, so the page's address appears
        // nowhere in the post and a fetch of it would be an error.
        waitForTask(f.api.createPost(linked ? before + page : before, std::nullopt));
        const QJsonObject record = f.lastRecordRequest()[u"record"_qs].toObject();
        // A record without an embed gives empty strings through the chain of lookups, so the same
        // two comparisons serve for "card of this page" and for "no card".
        QCOMPARE(record[u"embed"_qs][u"external"_qs][u"uri"_qs].toString(), linked ? page : QString());
        QCOMPARE(record[u"embed"_qs][u"external"_qs][u"title"_qs].toString(), linked ? u"Song"_qs : QString());
        // Nothing of the title is fetched, nor even looked up.
        QCOMPARE(f.cardNetwork.reached(), linked ? QList<QUrl> { QUrl(page) } : QList<QUrl>());
        QCOMPARE(f.cardNetwork.lookedUp(), QStringList());
        QCOMPARE(f.cardNetwork.refused(), QList<QUrl>());
    }

    // The preview must show the site a reader of the post opens, which browsers find as WHATWG
    // URLs do; where the program's URL parser reads another host, no card is better than a wrong one.
    void theCardComesFromTheHostTheReadersOpen_data()
    {
        // The word HOST stands for the fake server's host and port, which are not known until it
        // runs.
        QTest::addColumn<QString>("link");
        // The page fetched for the card, on the fake server (HOST); empty: no card, nothing fetched.
        QTest::addColumn<QString>("fetched");
        // For http addresses WHATWG parsing treats a backslash as a slash. The host thus ends
        // before the backslash, and "@evil.example" is part of the path; a parser that does not do
        // so could take HOST for user info and evil.example for the host.
        QTest::newRow("backslash before the user info")
            << u"http://HOST\\@evil.example/song"_qs << u"http://HOST/@evil.example/song"_qs;
        // Here the backslash comes after the path has begun, so the host is not in doubt; it still
        // has to be fetched as a slash.
        QTest::newRow("backslash in the path")
            << u"http://HOST/a\\b@evil.example"_qs << u"http://HOST/a/b@evil.example"_qs;
        // User info is no reason to refuse a card: the host after "@" is the one a browser opens
        // too, and the address is fetched with the user info in it.
        QTest::newRow("user info before the host") << u"http://someone@HOST/song"_qs << u"http://someone@HOST/song"_qs;
        // A browser decodes "%2E" to a dot and opens evil.example. This row expects the post to go
        // out without a card and without any fetch.
        QTest::newRow("percent-encoded host") << u"http://evil%2Eexample/song"_qs << QString();
    }

    void theCardComesFromTheHostTheReadersOpen()
    {
        QFETCH(QString, link);
        QFETCH(QString, fetched);
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        // The authority includes the port, without which the replaced addresses would not lead to
        // the fake server.
        const QString host = f.server.baseUrl().authority();
        link.replace(u"HOST"_qs, host);
        fetched.replace(u"HOST"_qs, host);
        // The route is registered under the path of the expected address, such as
        // "/@evil.example/song" for the first row. A client that read the link differently would
        // ask for another path and get no "Song" title.
        if (!fetched.isEmpty()) {
            f.server.route("GET", QUrl(fetched).path().toUtf8())
                .answerByDefault(
                    FakeAnswer::withStatus(200, "<meta property=\"og:title\" content=\"Song\">", "text/html"));
        }
        waitForTask(f.api.createPost(u"Now playing "_qs + link, std::nullopt));
        const QJsonObject record = f.lastRecordRequest()[u"record"_qs].toObject();
        // An empty title stands for a missing card, as the page that is served always has the
        // title "Song".
        QCOMPARE(
            record[u"embed"_qs][u"external"_qs][u"title"_qs].toString(), fetched.isEmpty() ? QString() : u"Song"_qs);
        QCOMPARE(f.cardNetwork.reached(), fetched.isEmpty() ? QList<QUrl>() : QList<QUrl> { QUrl(fetched) });
        QCOMPARE(f.cardNetwork.lookedUp(), QStringList());
    }

    // A 400 means an expired session just by its error name, while 401 and 403 do so by status.
    // `checks` is the number of session requests: a 500 may pass, so it is tried a second time;
    // the other failures would not change on a repeat.
    void expiredSessions_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("checks");
        QTest::newRow("401") << 401 << u"AuthenticationRequired"_qs << int(BlueskyError::Kind::tokenExpired) << 1;
        QTest::newRow("403") << 403 << QString() << int(BlueskyError::Kind::tokenExpired) << 1;
        QTest::newRow("400 ExpiredToken") << 400 << u"ExpiredToken"_qs << int(BlueskyError::Kind::tokenExpired) << 1;
        QTest::newRow("400 InvalidToken") << 400 << u"InvalidToken"_qs << int(BlueskyError::Kind::tokenExpired) << 1;
        QTest::newRow("429") << 429 << QString() << int(BlueskyError::Kind::rateLimited) << 1;
        QTest::newRow("500 is tried twice") << 500 << QString() << int(BlueskyError::Kind::networkError) << 2;
    }

    void expiredSessions()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, kind);
        QFETCH(int, checks);
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        // The failure is the default answer, so the second try of the 500 row meets it as well and
        // the error finally gets out.
        f.server.route("GET", "/pds/xrpc/com.atproto.server.getSession").answerByDefault(xrpcError(status, error));
        // The capture has to exist before the call, as it collects lines logged while it is alive,
        // here those of the client's source file.
        const DiagnosticsLogCapture diagnostics(u"bluesky_client.cpp"_qs);
        // `createPost` checks the session before it does anything that changes the repository, so
        // a failed check surfaces as that check's error and, as verified below, no record is
        // created.
        QCOMPARE(kindOf([&] { waitForTask(f.api.createPost(u"hi"_qs, std::nullopt)); }), kind);
        QCOMPARE(f.server.requestsTo("GET", "/pds/xrpc/com.atproto.server.getSession").size(), checks);
        QCOMPARE(f.server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.createRecord").size(), 0);
        // The client's lines reach the diagnostics log as the channels' do.
        const QStringList retryLines { u"mapSessionError default branch: status 500 "_qs,
            u"getSession failed with transient network error, retrying once: Network error: status 500 "_qs,
            u"mapSessionError default branch: status 500 "_qs };
        // The trailing spaces in the expected lines belong there: the text is the status followed
        // by the error name, as in "status 502 AuthFactor", and this row's name is empty. The
        // mapping line appears twice, once for each try, with the retry notice between them.
        QCOMPARE(diagnostics.messages(), checks == 2 ? retryLines : QStringList());
    }

    // With neither tokens nor a server stored, the post fails before the network is touched, which
    // the request count of 0 shows.
    void createPostWithoutServerIsNotAuthenticated()
    {
        FakeBluesky f;
        QCOMPARE(kindOf([&] { waitForTask(f.api.createPost(u"hi"_qs, std::nullopt)); }),
            int(BlueskyError::Kind::notAuthenticated));
        QCOMPARE(f.server.requestCount(), 0);
    }

    // The fake server is itself plain HTTP and its address is accepted in the other tests. A
    // stored "http:" address on an ordinary host is treated as if nobody were signed in, so no
    // token travels unencrypted.
    void plainHttpServerIsRefusedOutsideTests()
    {
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(u"http://pds.example.com"_qs, u"serviceURL"_qs));
        QCOMPARE(kindOf([&] { waitForTask(f.api.createPost(u"hi"_qs, std::nullopt)); }),
            int(BlueskyError::Kind::notAuthenticated));
    }

    void refreshUsesTheRefreshToken()
    {
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        // The answer has a new access token, so the comparisons below can tell a replaced token
        // from the "access-1" left by the sign-in.
        f.server.route("POST", "/pds/xrpc/com.atproto.server.refreshSession")
            .answer(FakeAnswer::json(sessionAnswer(u"access-2"_qs)));
        const BlueskySession session = waitForTask(f.api.refreshSession());
        QCOMPARE(session.accessToken, u"access-2"_qs);
        // The refresh call must carry the refresh token, "refresh-1", where other calls carry the
        // access token.
        QCOMPARE(f.server.requestsTo("POST", "/pds/xrpc/com.atproto.server.refreshSession")[0].header("Authorization"),
            QByteArray("Bearer refresh-1"));
        // The new token has to reach the keychain as well as the return value, because the next
        // call reads it from there.
        QCOMPARE(f.keychain.string(u"accessToken"_qs), std::optional(u"access-2"_qs));
    }

    void aRefreshWithoutTokensFails_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        // The rows start from a complete answer and spoil one field, so a refusal can be traced to
        // that field. An empty token counts as a missing one; the last row lacks everything.
        const QJsonObject full = json(sessionAnswer(u"access-2"_qs));
        QJsonObject withoutAccess = full;
        withoutAccess.remove(u"accessJwt"_qs);
        QJsonObject withoutRefresh = full;
        withoutRefresh.remove(u"refreshJwt"_qs);
        QJsonObject emptyAccess = full;
        emptyAccess.insert(u"accessJwt"_qs, QString());
        QTest::newRow("no accessJwt") << withoutAccess;
        QTest::newRow("no refreshJwt") << withoutRefresh;
        QTest::newRow("empty accessJwt") << emptyAccess;
        QTest::newRow("empty object") << QJsonObject();
    }

    void aRefreshWithoutTokensFails()
    {
        QFETCH(QJsonObject, answer);
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        f.server.route("POST", "/pds/xrpc/com.atproto.server.refreshSession").answer(FakeAnswer::json(compact(answer)));
        // A 200 without usable tokens is reported as an expired session, the same kind a rejected
        // token gives.
        QCOMPARE(kindOf([&] { waitForTask(f.api.refreshSession()); }), int(BlueskyError::Kind::tokenExpired));
        // Neither token may change after an unusable answer. In the row without `refreshJwt` the
        // answer does hold a new access token, yet storing it alone would leave a pair that does
        // not belong together.
        QCOMPARE(f.keychain.string(u"accessToken"_qs), std::optional(u"access-1"_qs));
        QCOMPARE(f.keychain.string(u"refreshToken"_qs), std::optional(u"refresh-1"_qs));
    }

    void repeatedRecordKeyCountsAsDelivered_data()
    {
        QTest::addColumn<int>("firstCheck"); // the status the first check is answered with; 0: the record
        QTest::addColumn<int>("creates");
        QTest::addColumn<int>("uploads");
        // The record is asked for before the card is made again, so a repeat leaves no blob.
        QTest::newRow("found before posting") << 0 << 0 << 0;
        // The first check tells nothing; the server refuses the taken key with a plain 500.
        QTest::newRow("found after a refused create") << 502 << 1 << 1;
        // A 200 that does not name the record is no proof either.
        QTest::newRow("found after an answer without the record") << 200 << 1 << 1;
    }

    // Posts once to put the record in place, then posts the same text under the same key and
    // expects success without a second record. The rows differ in what the client learns from its
    // first look at the key.
    void repeatedRecordKeyCountsAsDelivered()
    {
        QFETCH(int, firstCheck);
        QFETCH(int, creates);
        QFETCH(int, uploads);
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        const QString page = servePageWithCover(f, 10).first;
        const QString key = u"3kabcdefghij2"_qs;
        const Settled<QString> first = runOnClock(f.api.createPost(u"Now "_qs + page, key), *f.clock);
        QVERIFY(first.succeeded());
        // Clearing the log here makes the counts below those of the repeat alone; the first post
        // had its own upload, create and check.
        f.server.clearLog();
        // The bad answer is used up by the first check, so the check after the refused create
        // falls back to the default and finds the record. Row 0 scripts nothing, and the first
        // check already finds it.
        if (firstCheck == 502)
            f.getRecord->answer(xrpcError(502, u"UpstreamFailure"_qs));
        else if (firstCheck == 200)
            f.getRecord->answer(FakeAnswer::json("{}"));

        const Settled<QString> repeat = runOnClock(f.api.createPost(u"Now "_qs + page, key), *f.clock);
        QVERIFY2(repeat.succeeded(), repeat.error ? qPrintable(describe(repeat.error)) : "");
        QCOMPARE(*repeat.value, FakeBluesky::postURI(key));
        // Counting the stored records is the real proof that nothing was posted twice; the request
        // counts below show how the client got there.
        QCOMPARE(f.records->size(), 1);
        QCOMPARE(f.server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.createRecord").size(), creates);
        QCOMPARE(f.server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.uploadBlob").size(), uploads);
        const auto checks = f.server.requestsTo("GET", "/pds/xrpc/com.atproto.repo.getRecord");
        // There is one check before posting, and one more for a create that was refused. With
        // `creates` at 0 that is 1 request, with `creates` at 1 it is 2, so a check that gets a
        // 502 is not repeated by itself.
        QCOMPARE(checks.size(), 1 + creates);
        const QUrlQuery asked = checks.first().queryItems();
        QCOMPARE(asked.queryItemValue(u"repo"_qs, QUrl::FullyDecoded), kDid);
        QCOMPARE(asked.queryItemValue(u"collection"_qs), u"app.bsky.feed.post"_qs);
        QCOMPARE(asked.queryItemValue(u"rkey"_qs), key);
    }

    // The counterpart of the repeated delivery: the create fails and nothing was stored under the
    // key. The second check finds no record, so the server's error must be passed on, not taken
    // for a delivered post.
    void aRefusedCreateWithoutItsRecordFails()
    {
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        f.createRecord->answer(xrpcError(500, u"InternalServerError"_qs, u"Internal Server Error"_qs));
        const Settled<QString> outcome = runOnClock(f.api.createPost(u"hi"_qs, u"3kabcdefghij2"_qs), *f.clock);
        const std::optional<BlueskyError> error = outcome.errorAs<BlueskyError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), BlueskyError::Kind::postFailed);
        QCOMPARE(error->text(), u"Internal Server Error"_qs);
        // Two checks, one before the create and one after its refusal, show that the error was
        // raised after looking for the record again.
        QCOMPARE(f.server.requestsTo("GET", "/pds/xrpc/com.atproto.repo.getRecord").size(), 2);
    }

    // A server may refuse keys chosen by the client, which takes away the usual test for a repeat.
    // The client then looks through the latest records for one with the same text and, if there is
    // one, returns its URI in place of posting again.
    void refusedRecordKeyLooksForTheEarlierPost()
    {
        FakeBluesky f;
        f.signIn();
        waitForTask(f.keychain.set(f.pds(), u"serviceURL"_qs));
        f.createRecord->answer(xrpcError(400, u"InvalidRecordKey"_qs, u"custom keys not allowed"_qs));
        const QJsonObject listed { { u"records"_qs,
            QJsonArray { QJsonObject { { u"uri"_qs, u"at://x/app.bsky.feed.post/earlier"_qs },
                { u"value"_qs, QJsonObject { { u"text"_qs, u"hi"_qs } } } } } } };
        f.server.route("GET", "/pds/xrpc/com.atproto.repo.listRecords").answer(FakeAnswer::json(compact(listed)));
        QCOMPARE(waitForTask(f.api.createPost(u"hi"_qs, u"3kabcdefghij2"_qs)), u"at://x/app.bsky.feed.post/earlier"_qs);
        // One create means that the earlier post was accepted as the result; a second request
        // would have published the text twice.
        QCOMPARE(f.server.requestsTo("POST", "/pds/xrpc/com.atproto.repo.createRecord").size(), 1);

        // Not found among the latest: posted once more without a key of its own.
        f.createRecord->answer(xrpcError(400, u"InvalidRecordKey"_qs, u"custom keys not allowed"_qs));
        f.server.route("GET", "/pds/xrpc/com.atproto.repo.listRecords")
            .answer(FakeAnswer::json(compact(QJsonObject { { u"records"_qs, QJsonArray {} } })));
        // The scripted refusal covers the first create only, so the second one, sent without a
        // key, succeeds under a key that the server makes. The returned URI must hold that key and
        // not the one passed in.
        QCOMPARE(waitForTask(f.api.createPost(u"new"_qs, u"3kabcdefghij3"_qs)),
            u"at://"_qs + kDid + u"/app.bsky.feed.post/3kgenerated22"_qs);
        QVERIFY(!f.lastRecordRequest().contains(u"rkey"_qs));
    }

    void recordKeysAreValidAndStable()
    {
        // A fixed time and a fixed identifier make the key repeatable from run to run.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1714564800123), Qt::UTC);
        const QUuid listen = QUuid::fromString(u"6f1c1e52-6a0e-4d89-9d3c-2a1c7b3e9f10"_qs);
        const QString key = blueskyRecordKey(at, listen, u"bluesky"_qs);
        // A record key of this form is a 64-bit number in 13 characters of 5 bits each. That makes
        // 65 bits, and as the number's top bit is zero, the first character can take just 16 of
        // the 32 values, "2" to "7" and "a" to "j".
        QVERIFY2(QRegularExpression(u"^[234567abcdefghij][234567abcdefghijklmnopqrstuvwxyz]{12}$"_qs).match(key).hasMatch(),
            qPrintable(key));
        QCOMPARE(blueskyRecordKey(at, listen, u"bluesky"_qs), key);
        // Two Bluesky instances that deliver the same listen need different keys, or one's record
        // could pass for the other's.
        QVERIFY(blueskyRecordKey(at, listen, u"other"_qs) != key);
        // The time fills the high bits and the alphabet is in ASCII order, so comparing the
        // strings compares the times. One millisecond is 1000 steps of the microsecond part, which
        // outweighs any difference in the clock identifier.
        QVERIFY(blueskyRecordKey(at.addMSecs(1), listen, u"bluesky"_qs) > key);
    }

    void facetsAreThoseOfTheProtocolLibrary_data()
    {
        QTest::addColumn<QString>("text");
        // "byteStart-byteEnd kind value", by byteStart. Ranges, kinds and values are those that
        // the AT Protocol client library (RichText.detectFacets of @atproto/api 0.19.19) gives; a
        // mention's value is the handle it resolves.
        QTest::addColumn<QStringList>("facets");
        QTest::newRow("non-ASCII path") << u"https://www.example.jp/曲/1"_qs
                                        << QStringList { u"0-28 link https://www.example.jp/曲/1"_qs };
        QTest::newRow("in brackets") << u"(https://example.com/paren)"_qs
                                     << QStringList { u"1-26 link https://example.com/paren"_qs };
        QTest::newRow("fragment is no tag") << u"https://example.com/#frag"_qs
                                            << QStringList { u"0-25 link https://example.com/#frag"_qs };
        // "#" followed by a variation selector and the enclosing keycap is one emoji, not the
        // start of a tag, even with letters after it.
        QTest::newRow("keycap") << u"#️⃣"_qs << QStringList();
        QTest::newRow("keycap before letters") << u"#️⃣abc"_qs << QStringList();
        QTest::newRow("digits alone") << u"#1 Crush"_qs << QStringList();
        // A tag of digits alone is refused, as in the row above, but the keycap's two marks are
        // not digits. The range is 1 byte for "#", 1 for "1" and 3 for each mark, 8 in all.
        QTest::newRow("digit keycap") << u"#1️⃣ hit"_qs << QStringList { u"0-8 tag 1️⃣"_qs };
        QTest::newRow("digits and letters")
            << u"#jazz #1 #2024tour"_qs << QStringList { u"0-5 tag jazz"_qs, u"9-18 tag 2024tour"_qs };
        // This row and the next fix the longest tag at 64; a longer one is dropped whole, not cut
        // short.
        QTest::newRow("64-letter tag") << u"#"_qs + QString(64, u'a')
                                       << QStringList { u"0-65 tag "_qs + QString(64, u'a') };
        QTest::newRow("65-letter tag") << u"#"_qs + QString(65, u'a') << QStringList();
        QTest::newRow("trailing full stop")
            << u"Listen https://example.com/a. Then"_qs << QStringList { u"7-28 link https://example.com/a"_qs };
        QTest::newRow("several links") << u"see https://example.com/a, and https://example.org/b!"_qs
                                       << QStringList { u"4-25 link https://example.com/a"_qs,
                                              u"31-52 link https://example.org/b"_qs };
        QTest::newRow("links on two lines")
            << u"Tunes: https://example.com/a\nhttps://example.com/b;"_qs
            << QStringList { u"7-28 link https://example.com/a"_qs, u"29-50 link https://example.com/b"_qs };
        QTest::newRow("trailing question mark")
            << u"Really? https://example.com/x?"_qs << QStringList { u"8-29 link https://example.com/x"_qs };
        // A closing bracket at the end is cut when the address holds no opening one, and kept
        // otherwise, as the next row shows.
        QTest::newRow("unopened bracket")
            << u"x https://example.com/a)"_qs << QStringList { u"2-23 link https://example.com/a"_qs };
        QTest::newRow("bracket opened in the address")
            << u"https://en.wikipedia.org/wiki/Foo_(bar)"_qs
            << QStringList { u"0-39 link https://en.wikipedia.org/wiki/Foo_(bar)"_qs };
        QTest::newRow("emoji in the path")
            << u"https://example.com/🎵 now"_qs << QStringList { u"0-24 link https://example.com/🎵"_qs };
        QTest::newRow("non-ASCII query and fragment")
            << u"https://example.com/曲?q=歌#a 🎵"_qs << QStringList { u"0-31 link https://example.com/曲?q=歌#a"_qs };
        QTest::newRow("tag after an emoji") << u"🎵 #jazz"_qs << QStringList { u"5-10 tag jazz"_qs };
        // The family is four emoji of 4 bytes and three joiners of 3 bytes, 25 in all. With the
        // space, the tag starts at 26.
        QTest::newRow("family, tag and link")
            << u"👨‍👩‍👧‍👦 #家族 https://example.com/曲"_qs
            << QStringList { u"26-33 tag 家族"_qs, u"34-57 link https://example.com/曲"_qs };
        QTest::newRow("mention") << u"@friend.example.com hi"_qs
                                 << QStringList { u"0-19 mention friend.example.com"_qs };
        // Detection does not ask whether a handle exists; resolving it comes later, when the post
        // is made.
        QTest::newRow("two mentions") << u"hi @friend.example.com and @nobody.example.com!"_qs
                                      << QStringList { u"3-22 mention friend.example.com"_qs,
                                             u"27-46 mention nobody.example.com"_qs };
        QTest::newRow("all three") << u"Café #jazz with @friend.example.com https://example.com/song"_qs
                                   << QStringList { u"6-11 tag jazz"_qs, u"17-36 mention friend.example.com"_qs,
                                          u"37-61 link https://example.com/song"_qs };
        QTest::newRow("comma in the query")
            << u"Mix https://example.com/list?tags=lofi,chill&page=2 now"_qs
            << QStringList { u"4-51 link https://example.com/list?tags=lofi,chill&page=2"_qs };
        QTest::newRow("apostrophes") << u"https://en.wikipedia.org/wiki/Rock_'n'_roll"_qs
                                     << QStringList { u"0-43 link https://en.wikipedia.org/wiki/Rock_'n'_roll"_qs };
        QTest::newRow("apostrophe, then an exclamation mark")
            << u"Song: https://en.wikipedia.org/wiki/Don't_Stop_Me_Now!"_qs
            << QStringList { u"6-53 link https://en.wikipedia.org/wiki/Don't_Stop_Me_Now"_qs };
        QTest::newRow("exclamation mark inside")
            << u"https://example.com/wow!/yes"_qs << QStringList { u"0-28 link https://example.com/wow!/yes"_qs };
        QTest::newRow("semicolons") << u"https://example.com/a;b=1;c"_qs
                                    << QStringList { u"0-27 link https://example.com/a;b=1;c"_qs };
        QTest::newRow("asterisks") << u"https://example.com/*star*"_qs
                                   << QStringList { u"0-26 link https://example.com/*star*"_qs };
        QTest::newRow("dollar") << u"https://example.com/$5/x"_qs
                                << QStringList { u"0-24 link https://example.com/$5/x"_qs };
        QTest::newRow("square brackets") << u"https://example.com/q?a[0]=1&a[1]=2"_qs
                                         << QStringList { u"0-35 link https://example.com/q?a[0]=1&a[1]=2"_qs };
        QTest::newRow("closing square bracket")
            << u"https://example.com/x]"_qs << QStringList { u"0-22 link https://example.com/x]"_qs };
        QTest::newRow("Cyrillic host") << u"https://пример.рф/музыка/песня"_qs
                                       << QStringList { u"0-49 link https://пример.рф/музыка/песня"_qs };
        QTest::newRow("host with an umlaut, full stop")
            << u"Buch: https://bücher.de/x."_qs << QStringList { u"6-26 link https://bücher.de/x"_qs };
        // The rule asks just whether the address has an opening bracket, and does not count pairs.
        // The last bracket belongs to the sentence, yet it stays in the link.
        QTest::newRow("address with brackets in brackets")
            << u"(https://example.com/a_(b))"_qs << QStringList { u"1-27 link https://example.com/a_(b))"_qs };
        // Trimming goes in a fixed order: first one punctuation mark, then one unopened bracket.
        // Here the comma goes and then the bracket, which leaves "/a".
        QTest::newRow("unopened bracket and a comma")
            << u"see https://example.com/a), then"_qs << QStringList { u"4-25 link https://example.com/a"_qs };
        // The same order seen from the other side: the last character is a bracket, so no
        // punctuation is cut, and once the bracket is gone the full stop is not looked at again.
        QTest::newRow("full stop before an unopened bracket")
            << u"https://example.com/a.)"_qs << QStringList { u"0-22 link https://example.com/a."_qs };
        // One punctuation mark is cut from a link, not a run of them. Tags differ: "#tag!?" in a
        // later row loses both marks.
        QTest::newRow("two exclamation marks")
            << u"https://example.com/a!!"_qs << QStringList { u"0-22 link https://example.com/a!"_qs };
        // The scheme is matched in lower case, so an address in capitals stays plain text.
        QTest::newRow("capital scheme") << u"HTTPS://EXAMPLE.COM/A"_qs << QStringList();
        QTest::newRow("no-break space after")
            << u"https://example.com/a\u00a0next"_qs << QStringList { u"0-21 link https://example.com/a"_qs };
        QTest::newRow("ideographic space after")
            << u"https://example.com/a\u3000next"_qs << QStringList { u"0-21 link https://example.com/a"_qs };
        QTest::newRow("hyphen") << u"#lo-fi"_qs << QStringList { u"0-6 tag lo-fi"_qs };
        QTest::newRow("apostrophe and right single quote")
            << u"#rock's and #rock\u2019s"_qs << QStringList { u"0-7 tag rock's"_qs, u"12-21 tag rock\u2019s"_qs };
        QTest::newRow("dot") << u"#radio.fm"_qs << QStringList { u"0-9 tag radio.fm"_qs };
        QTest::newRow("emoji after") << u"#NowPlaying🎶"_qs << QStringList { u"0-15 tag NowPlaying🎶"_qs };
        QTest::newRow("emoji first") << u"#🎶NowPlaying"_qs << QStringList { u"0-15 tag 🎶NowPlaying"_qs };
        QTest::newRow("trailing punctuation")
            << u"#lo-fi. #tag!?"_qs << QStringList { u"0-6 tag lo-fi"_qs, u"8-12 tag tag"_qs };
        QTest::newRow("digits and punctuation") << u"#1-2 #2024"_qs << QStringList();
        // The full-width sign starts a tag too, but takes 3 bytes, so the range is 3 + 4 = 7. The
        // value leaves the sign out, as it does for "#".
        QTest::newRow("full-width number sign") << u"＃jazz"_qs << QStringList { u"0-7 tag jazz"_qs };
        // A tag has to stand at the start of the text or after white space. An opening bracket
        // will do for links and mentions, but not for tags.
        QTest::newRow("nothing before but a letter or a bracket") << u"a#b (#jazz)"_qs << QStringList();
        // The separators have different lengths: the no-break space takes 2 bytes, which moves
        // "#blues" to 7, and the ideographic space 3, which moves "#soul" to 16.
        QTest::newRow("tags after other white space")
            << u"#jazz\u00a0#blues\u3000#soul"_qs
            << QStringList { u"0-5 tag jazz"_qs, u"7-13 tag blues"_qs, u"16-21 tag soul"_qs };
        // The byte order mark counts as white space before a tag and takes up 3 bytes of the
        // offsets.
        QTest::newRow("tag after a byte order mark") << u"\ufeff#jazz"_qs << QStringList { u"3-8 tag jazz"_qs };
        QTest::newRow("zero-width space ends a tag") << u"#a\u200bb"_qs << QStringList { u"0-2 tag a"_qs };
        QTest::newRow("mention after a no-break space")
            << u"hi\u00a0@alice.bsky.social"_qs << QStringList { u"4-22 mention alice.bsky.social"_qs };
        QTest::newRow("mention after an em space")
            << u"\u2003@alice.bsky.social"_qs << QStringList { u"3-21 mention alice.bsky.social"_qs };
        QTest::newRow("mention after an ideographic space")
            << u"\u3000@alice.bsky.social"_qs << QStringList { u"3-21 mention alice.bsky.social"_qs };
        QTest::newRow("mention in brackets") << u"(@buddy.test)"_qs << QStringList { u"1-12 mention buddy.test"_qs };
        QTest::newRow("mention inside a word") << u"x@alice.bsky.social"_qs << QStringList();
        QTest::newRow("mention before a full stop")
            << u"Thanks @alice.bsky.social."_qs << QStringList { u"7-25 mention alice.bsky.social"_qs };
        QTest::newRow("handle with a label ending in a hyphen") << u"@y.b-.co hi"_qs << QStringList();
        QTest::newRow("handle with an empty label") << u"@v.e..sl"_qs << QStringList();
        // An underscore directly after the handle cancels the mention, whereas a full stop or an
        // apostrophe, as in the rows around this one, just ends it.
        QTest::newRow("handle before an underscore") << u"@alice.bsky.social_x"_qs << QStringList();
        QTest::newRow("mention before an apostrophe")
            << u"@alice.bsky.social's set"_qs << QStringList { u"0-18 mention alice.bsky.social"_qs };
        // Where the program differs: the library links a bare domain and an address the server
        // refuses as a URI, which would fail the whole post.
        QTest::newRow("bare domain") << u"see example.com/x"_qs << QStringList();
        QTest::newRow("no host") << u"https:///x"_qs << QStringList();
    }

    void facetsAreThoseOfTheProtocolLibrary()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, facets);
        QList<BlueskyFacet> found = detectBlueskyFacets(text);
        // The detector returns facets grouped by kind while the rows are in text order, so they
        // are sorted by start before the comparison.
        std::stable_sort(found.begin(), found.end(),
            [](const BlueskyFacet &a, const BlueskyFacet &b) { return a.byteStart < b.byteStart; });
        // The names are indexed by the enum's value, so their order must follow the declaration of
        // `BlueskyFacet::Kind`.
        static const QStringList kinds { u"mention"_qs, u"link"_qs, u"tag"_qs };
        QStringList rows;
        // The kind and the value are filled in by the last `arg` call, together. A percent sign in
        // an address is therefore not taken for a placeholder by a later call.
        for (const BlueskyFacet &facet : found)
            rows << u"%1-%2 %3 %4"_qs.arg(facet.byteStart).arg(facet.byteEnd).arg(kinds[int(facet.kind)], facet.value);
        QCOMPARE(rows, facets);
    }

    void graphemesAsTheServerCounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        // A flag is two regional indicators that form one cluster. An emoji in front of it must
        // not upset that pairing, which would turn 2 into 3.
        QTest::newRow("note and flag") << u"🎵🇯🇵"_qs << 2;
        QTest::newRow("thumb and flag") << u"👍🇯🇵"_qs << 2;
        QTest::newRow("family and flag") << u"👨‍👩‍👧‍👦🇯🇵"_qs << 2;
        // Four regional indicators in a row are paired from the left, so they make two flags and
        // not one long cluster.
        QTest::newRow("two flags") << u"🇯🇵🇯🇵"_qs << 2;
        QTest::newRow("combining mark") << u"e\u0301"_qs << 1;
        // Two consonants joined by a virama and followed by a vowel sign are one cluster under the
        // current rules. Counting them as two would make the client refuse posts that the server
        // takes.
        QTest::newRow("conjunct") << u"क्षि"_qs << 1;
        QTest::newRow("Hangul jamo") << u"\u1100\u1161\u11A8"_qs << 1;
        QTest::newRow("CRLF") << u"\r\n"_qs << 1;
        QTest::newRow("empty") << QString() << 0;
    }

    void graphemesAsTheServerCounts()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QCOMPARE(blueskyGraphemeCount(text), count);
    }

    void postLimits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("within");
        // An empty text has 0 clusters and falls below the minimum of 1.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("300 letters") << QString(300, u'a') << true;
        QTest::newRow("301 letters") << QString(301, u'a') << false;
        // The server counts each note and flag pair as two.
        QTest::newRow("300 clusters of notes and flags") << u"🎵🇯🇵"_qs.repeated(150) << true;
        QTest::newRow("301 clusters of notes and flags") << u"🎵🇯🇵"_qs.repeated(150) + u"a"_qs << false;
        // Each of these emoji is two UTF-16 units and 4 bytes, so the text has a `QString` length
        // of 600 but 300 clusters and 1200 bytes. A limit on the string's length would refuse it.
        QString emoji;
        for (int i = 0; i < 300; ++i)
            emoji += u"😀"_qs;
        QTest::newRow("300 emoji") << emoji << true;
        // The accents take 2 bytes each, 2700 in all, and join the letter before them without
        // adding a cluster. With 299 "a" and one "e" that gives 300 clusters in 3000 bytes.
        // Replacing one "a" by the 2-byte "é" keeps 300 clusters and makes 3001 bytes, so the byte
        // limit alone decides the last row.
        const QString accents(1350, QChar(0x0301));
        QTest::newRow("300 clusters in 3000 bytes") << QString(299, u'a') + u"e"_qs + accents << true;
        QTest::newRow("300 clusters in 3001 bytes") << u"\u00e9"_qs + QString(298, u'a') + u"e"_qs + accents << false;
    }

    void postLimits()
    {
        QFETCH(QString, text);
        QFETCH(bool, within);
        QCOMPARE(isWithinBlueskyPostLimits(text), within);
    }
};

// Registers the class for the test runner. The moc output is included after it because a
// `Q_OBJECT` class defined in a source file needs its generated code in the same unit.
TUNESTEAD_TEST(BlueskyClientTest)
#include "bluesky_client_test.moc"
