/*
 * Runs the Last.fm API client against a fake server and checks what it sends, how it signs, which
 * failures it reports and how it reads answers. Three of the tables name an operation in a column:
 * `operations` turns that name into a call on the client, and `methodOf` into the API method it
 * belongs to. `failureOf` runs a call and sorts what it threw, so that a row can be compared field
 * by field. A test that makes calls builds its own clock, fake server and client in that order, so
 * the client is destroyed before the clock and server it uses.
 */
#include "app/channels/lastfm/lastfm_api.h"
#include "app/channels/lastfm/lastfm_test_support.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QCryptographicHash>
#include <QTest>

#include <functional>
#include <map>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

// These texts hold characters that form encoding changes and signing must not: accents, spaces,
// brackets, an ampersand, a percent sign and an ellipsis. With plain ASCII words, a signature made
// over the encoded text would equal one made over the raw text.
const QString kArtist = QStringLiteral("Sigur Rós");
const QString kTitle = QStringLiteral("Hoppípolla [live] & more 100%");
const QString kAlbum = QStringLiteral("Takk…");
const QString kSessionKey = QStringLiteral("sk-ä 1");
const QString kUser = QStringLiteral("rj ü");
// Serves as the listen's id and as the `trackID` label of several calls. No expected key list has
// an entry for it, so those rows also show that the label is not sent.
const QUuid kListenID(QStringLiteral("{6f1c2f0a-3b1e-4c55-9d0e-2a7b1c9e4d10}"));

// 2023-11-14T22:13:20.9Z: nine tenths of a second after a whole second.
const QDateTime kListenTime = QDateTime::fromMSecsSinceEpoch(1700000000900, Qt::UTC);

// Builds a listen whose track does have an album. That is what gives the rows about never sending
// a listen's album their meaning: with the album left empty they would pass whatever the client
// did.
TrackWithContext listen()
{
    TrackWithContext context;
    context.track.id = QUuid(QStringLiteral("{0b7f9d6e-1111-4a2b-8c3d-4e5f6a7b8c9d}"));
    context.track.artist = kArtist;
    context.track.title = kTitle;
    context.track.albumTitle = kAlbum;
    context.listen.id = kListenID;
    context.listen.trackID = context.track.id;
    context.listen.recognizedAt = kListenTime;
    return context;
}

using Operation = std::function<QCoro::Task<void>(const LastFMAPI &)>;

// Awaits a call and drops its result, so that calls with different result types all fit
// `Operation`. An exception still comes out of `co_await` and reaches the caller, which the
// failure tests depend on. The task is taken by value, so the coroutine owns it while it is
// suspended.
QCoro::Task<void> discard(QCoro::Task<QString> task)
{
    co_await std::move(task);
}
QCoro::Task<void> discard(QCoro::Task<LastFMSession> task)
{
    co_await std::move(task);
}
QCoro::Task<void> discard(QCoro::Task<LastFMSessionValidity> task)
{
    co_await std::move(task);
}
QCoro::Task<void> discard(QCoro::Task<TrackInfo> task)
{
    co_await std::move(task);
}

// The calls the tables refer to by name. Each name must begin with one of the prefixes in
// `methodOf`, and the lambdas only start the call, so the client passed in has to live until the
// returned task is finished. An unknown name makes `at` throw `std::out_of_range` in the test that
// looks it up.
const std::map<QString, Operation> &operations()
{
    static const std::map<QString, Operation> table {
        { QStringLiteral("getToken"), [](const LastFMAPI &api) { return discard(api.getToken()); } },
        { QStringLiteral("getSession"),
            [](const LastFMAPI &api) { return discard(api.getSession(QStringLiteral("tok-1"))); } },
        { QStringLiteral("validateSession"),
            [](const LastFMAPI &api) { return discard(api.validateSession(kSessionKey)); } },
        { QStringLiteral("scrobbleItemWithAlbum"),
            [](const LastFMAPI &api) {
                return api.scrobble(ScrobbleItem { kArtist, kTitle, kListenTime, kAlbum }, kSessionKey, std::nullopt);
            } },
        { QStringLiteral("scrobbleItemWithEmptyAlbum"),
            [](const LastFMAPI &api) {
                // `QString()` here fills the optional with an empty text, which is not the same as
                // `std::nullopt` in the next entry: this call must send and sign "album[0]" with
                // no value, the other must leave the parameter out.
                return api.scrobble(ScrobbleItem { kArtist, kTitle, kListenTime, QString() }, kSessionKey, kListenID);
            } },
        { QStringLiteral("scrobbleItemWithoutAlbum"),
            [](const LastFMAPI &api) {
                return api.scrobble(
                    ScrobbleItem { kArtist, kTitle, kListenTime, std::nullopt }, kSessionKey, kListenID);
            } },
        { QStringLiteral("scrobbleListen"), [](const LastFMAPI &api) { return api.scrobble(listen(), kSessionKey); } },
        { QStringLiteral("nowPlayingItemWithAlbum"),
            [](const LastFMAPI &api) {
                return api.updateNowPlaying(NowPlayingItem { kArtist, kTitle, kAlbum }, kSessionKey, std::nullopt);
            } },
        { QStringLiteral("nowPlayingListen"),
            [](const LastFMAPI &api) { return api.updateNowPlaying(listen(), kSessionKey); } },
        { QStringLiteral("love"),
            [](const LastFMAPI &api) { return api.loveTrack(kArtist, kTitle, kSessionKey, kListenID); } },
        { QStringLiteral("unlove"),
            [](const LastFMAPI &api) { return api.unloveTrack(kArtist, kTitle, kSessionKey, std::nullopt); } },
        { QStringLiteral("trackInfo"),
            [](const LastFMAPI &api) {
                return discard(api.getTrackInfo(kArtist, kTitle, std::nullopt, std::nullopt));
            } },
        { QStringLiteral("trackInfoForUser"),
            [](const LastFMAPI &api) { return discard(api.getTrackInfo(kArtist, kTitle, kUser, kListenID)); } },
    };
    return table;
}

// Finds the API method by the start of the operation's name, so variants share one entry:
// "scrobbleListen" and "scrobbleItemWithAlbum" both give "track.scrobble". No prefix in the table
// is the start of another one, so the order of the map does not matter; "unlove" does not match
// "love", because only the beginning is compared. A name that fits no prefix gives an empty
// string.
QString methodOf(const QString &operation)
{
    static const std::map<QString, QString> methods {
        { QStringLiteral("getToken"), QStringLiteral("auth.getToken") },
        { QStringLiteral("getSession"), QStringLiteral("auth.getSession") },
        { QStringLiteral("validateSession"), QStringLiteral("user.getInfo") },
        { QStringLiteral("scrobble"), QStringLiteral("track.scrobble") },
        { QStringLiteral("nowPlaying"), QStringLiteral("track.updateNowPlaying") },
        { QStringLiteral("love"), QStringLiteral("track.love") },
        { QStringLiteral("unlove"), QStringLiteral("track.unlove") },
        { QStringLiteral("trackInfo"), QStringLiteral("track.getInfo") },
    };
    for (const auto &[prefix, method] : methods) {
        if (operation.startsWith(prefix))
            return method;
    }
    return {};
}

// Computes the expected signature apart from the client's own signing code. The digest is taken
// over the UTF-8 bytes, so the "ó" of the artist counts as the two bytes C3 B3; a Latin-1
// conversion would give another digest.
QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// What a call threw, sorted by type. At most one of `lastFM`, `http` and `cancelled` is set, and
// `caught` stays false when the call succeeded, so a test can tell success from failure before it
// looks at the details.
struct Failure
{
    bool caught = false;
    std::optional<LastFMError> lastFM;
    std::optional<HttpError> http;
    bool cancelled = false;
};

// Runs the call to its end, with the test clock given to the wait so that calls with retries can
// finish, and turns the three expected exception types into a `Failure`. Any other exception
// passes through and fails the test instead of being taken for one of the known failures.
Failure failureOf(TestClock &clock, QCoro::Task<void> task)
{
    Failure failure;
    try {
        awaitAcrossRetries(clock, std::move(task));
    } catch (const LastFMError &error) {
        failure.caught = true;
        failure.lastFM = error;
    } catch (const HttpError &error) {
        failure.caught = true;
        failure.http = error;
    } catch (const CancelledError &) {
        failure.caught = true;
        failure.cancelled = true;
    }
    return failure;
}

} // namespace

// Qt Test pairs each slot with the `_data` slot of the same name and runs it once per row. A
// failed check returns from the slot at once, so checks that guard a later dereference or a
// `first()` have to stand before it.
class LastFMAPITest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every row, not only after every function, so work still posted by
    // one row is dealt with before the next one starts with a new clock.
    void cleanup() { TestClock::drainPostedWork(); }

    // `keys` is the complete list of parameter names in sorted order and is compared as a whole,
    // so an added, lost or reordered name fails the row. `values` holds only the values worth a
    // check in that row; an empty map leaves it at the names and the checks common to all rows.
    void sendsExactlyItsParameters_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("httpMethod");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QVariantMap>("values");

        const auto keys = [](std::initializer_list<const char *> names) {
            QStringList list;
            for (const char *name : names)
                list << QString::fromLatin1(name);
            return list;
        };
        // The listen's time is 1700000000900 ms, so the expected seconds are 1700000000: the
        // fraction is cut off. Rounding to the nearest second would give 1700000001 and fail the
        // rows that check the time.
        const QString timestamp = QStringLiteral("1700000000");

        QTest::newRow("auth.getToken") << QStringLiteral("getToken") << QByteArray("POST")
                                       << keys({ "api_key", "api_sig", "format", "method" }) << QVariantMap();
        QTest::newRow("auth.getSession") << QStringLiteral("getSession") << QByteArray("POST")
                                         << keys({ "api_key", "api_sig", "format", "method", "token" })
                                         << QVariantMap { { QStringLiteral("token"), QStringLiteral("tok-1") } };
        QTest::newRow("user.getInfo sends only the session key")
            << QStringLiteral("validateSession") << QByteArray("POST")
            << keys({ "api_key", "api_sig", "format", "method", "sk" })
            << QVariantMap { { QStringLiteral("sk"), kSessionKey } };
        QTest::newRow("track.scrobble with an album")
            << QStringLiteral("scrobbleItemWithAlbum") << QByteArray("POST")
            << keys({ "album[0]", "api_key", "api_sig", "artist[0]", "format", "method", "sk", "timestamp[0]",
                   "track[0]" })
            << QVariantMap { { QStringLiteral("album[0]"), kAlbum }, { QStringLiteral("artist[0]"), kArtist },
                   { QStringLiteral("track[0]"), kTitle }, { QStringLiteral("timestamp[0]"), timestamp },
                   { QStringLiteral("sk"), kSessionKey } };
        // An empty album still has its "album[0]" key in the list, while the row after it, with no
        // album at all, must not have one. The key list is what separates the two cases.
        QTest::newRow("track.scrobble with an empty album sends it empty")
            << QStringLiteral("scrobbleItemWithEmptyAlbum") << QByteArray("POST")
            << keys({ "album[0]", "api_key", "api_sig", "artist[0]", "format", "method", "sk", "timestamp[0]",
                   "track[0]" })
            << QVariantMap { { QStringLiteral("album[0]"), QString() } };
        QTest::newRow("track.scrobble without an album")
            << QStringLiteral("scrobbleItemWithoutAlbum") << QByteArray("POST")
            << keys({ "api_key", "api_sig", "artist[0]", "format", "method", "sk", "timestamp[0]", "track[0]" })
            << QVariantMap { { QStringLiteral("timestamp[0]"), timestamp } };
        QTest::newRow("track.scrobble of a listen never sends its album")
            << QStringLiteral("scrobbleListen") << QByteArray("POST")
            << keys({ "api_key", "api_sig", "artist[0]", "format", "method", "sk", "timestamp[0]", "track[0]" })
            << QVariantMap { { QStringLiteral("artist[0]"), kArtist }, { QStringLiteral("track[0]"), kTitle },
                   { QStringLiteral("timestamp[0]"), timestamp } };
        QTest::newRow("track.updateNowPlaying with an album")
            << QStringLiteral("nowPlayingItemWithAlbum") << QByteArray("POST")
            << keys({ "album", "api_key", "api_sig", "artist", "format", "method", "sk", "track" })
            << QVariantMap { { QStringLiteral("album"), kAlbum }, { QStringLiteral("artist"), kArtist },
                   { QStringLiteral("track"), kTitle } };
        QTest::newRow("track.updateNowPlaying of a listen never sends its album")
            << QStringLiteral("nowPlayingListen") << QByteArray("POST")
            << keys({ "api_key", "api_sig", "artist", "format", "method", "sk", "track" }) << QVariantMap();
        QTest::newRow("track.love") << QStringLiteral("love") << QByteArray("POST")
                                    << keys({ "api_key", "api_sig", "artist", "format", "method", "sk", "track" })
                                    << QVariantMap { { QStringLiteral("artist"), kArtist },
                                           { QStringLiteral("track"), kTitle }, { QStringLiteral("sk"), kSessionKey } };
        QTest::newRow("track.unlove") << QStringLiteral("unlove") << QByteArray("POST")
                                      << keys({ "api_key", "api_sig", "artist", "format", "method", "sk", "track" })
                                      << QVariantMap();
        // The only operation sent as a GET. The parameters, the signature and the encoding are
        // held to the same rules as for a POST, only their place in the request differs.
        QTest::newRow("track.getInfo without a user name")
            << QStringLiteral("trackInfo") << QByteArray("GET")
            << keys({ "api_key", "api_sig", "artist", "format", "method", "track" }) << QVariantMap();
        QTest::newRow("track.getInfo with a user name")
            << QStringLiteral("trackInfoForUser") << QByteArray("GET")
            << keys({ "api_key", "api_sig", "artist", "format", "method", "track", "username" })
            << QVariantMap { { QStringLiteral("username"), kUser } };
    }

    void sendsExactlyItsParameters()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, httpMethod);
        QFETCH(QStringList, keys);
        QFETCH(QVariantMap, values);

        TestClock clock;
        FakeLastFM lastFM;
        const auto api = lastFM.makeAPI(clock);
        // The client is held by `api` for the whole wait, which it must be: the running call uses
        // it after every suspension.
        waitForTask(operations().at(operation)(*api));

        // Exactly one request shows that success is not followed by a second attempt, and it makes
        // the `first()` below valid.
        QCOMPARE(lastFM.calls().size(), 1);
        QCOMPARE(lastFM.badSignatures(), 0);
        const LastFMCall call = lastFM.calls().first();
        QCOMPARE(call.httpMethod, httpMethod);
        QCOMPARE(call.keys(), keys);
        QCOMPARE(call.method(), methodOf(operation));
        QCOMPARE(call.value(QStringLiteral("api_key")), testAPIKey());
        QCOMPARE(call.value(QStringLiteral("format")), QStringLiteral("json"));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QCOMPARE(call.value(it.key()), it.value().toString());

        // Form encoding: only unreserved characters stay as they are; brackets, spaces and UTF-8
        // bytes are percent-encoded, spaces as %20.
        static const QByteArray allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%=&";
        // The percent sign, "=" and "&" are allowed as the form's own syntax, so this loop alone
        // would let an unencoded "&" or "%" from the title through. The comparison with the fully
        // encoded title below catches that.
        for (char byte : call.form)
            QVERIFY2(allowed.contains(byte), call.form.constData());
        // Parameter names are encoded like values: "artist[0]" becomes "artist%5B0%5D". The
        // signature, in contrast, uses the name with its plain brackets.
        if (call.has(QStringLiteral("artist[0]")))
            QVERIFY(call.form.contains("artist%5B0%5D=Sigur%20R%C3%B3s"));
        if (call.has(QStringLiteral("track")))
            QVERIFY(call.form.contains("track=Hopp%C3%ADpolla%20%5Blive%5D%20%26%20more%20100%25"));
        // A POST carries its parameters in the body and leaves the URL without a query; a GET does
        // the reverse. Sending them in both places would pass the checks above, so the unused
        // place is checked to be empty.
        if (httpMethod == "POST") {
            QVERIFY(call.contentType.startsWith("application/x-www-form-urlencoded"));
            QVERIFY(lastFM.server.requests().first().query().isEmpty());
        } else {
            QVERIFY(lastFM.server.requests().first().body.isEmpty());
        }
    }

    // The signed text is written out by hand: each parameter's name directly followed by its
    // value, in order of the names, without separators, and the shared secret at the end. "format"
    // is sent but not signed, and "api_sig" cannot be part of its own input. For track.love this
    // begins with "api_key", the key, "artist", "Sigur Rós", "method", "track.love".
    void signatureRule_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("signedText");

        QTest::newRow("track.love") << QStringLiteral("love")
                                    << (QStringLiteral("api_key") + testAPIKey() + u"artist" + kArtist + u"method"
                                           + u"track.love" + u"sk" + kSessionKey + u"track" + kTitle
                                           + testSharedSecret());
        QTest::newRow("track.scrobble with an album")
            << QStringLiteral("scrobbleItemWithAlbum")
            << (QStringLiteral("album[0]") + kAlbum + u"api_key" + testAPIKey() + u"artist[0]" + kArtist + u"method"
                   + u"track.scrobble" + u"sk" + kSessionKey + u"timestamp[0]" + u"1700000000" + u"track[0]" + kTitle
                   + testSharedSecret());
        // With an empty value the name "album[0]" stands directly before "api_key". Leaving the
        // name out of the signature because it has no value would make the signature disagree with
        // the parameters sent.
        QTest::newRow("track.scrobble with an empty album signs the empty value")
            << QStringLiteral("scrobbleItemWithEmptyAlbum")
            << (QStringLiteral("album[0]") + u"api_key" + testAPIKey() + u"artist[0]" + kArtist + u"method"
                   + u"track.scrobble" + u"sk" + kSessionKey + u"timestamp[0]" + u"1700000000" + u"track[0]" + kTitle
                   + testSharedSecret());
        // "username" sorts after "track", so the optional name comes last before the secret; the
        // next row shows the text closing up when it is absent.
        QTest::newRow("track.getInfo with a user name")
            << QStringLiteral("trackInfoForUser")
            << (QStringLiteral("api_key") + testAPIKey() + u"artist" + kArtist + u"method" + u"track.getInfo" + u"track"
                   + kTitle + u"username" + kUser + testSharedSecret());
        QTest::newRow("track.getInfo without a user name")
            << QStringLiteral("trackInfo")
            << (QStringLiteral("api_key") + testAPIKey() + u"artist" + kArtist + u"method" + u"track.getInfo" + u"track"
                   + kTitle + testSharedSecret());
    }

    void signatureRule()
    {
        QFETCH(QString, operation);
        QFETCH(QString, signedText);

        TestClock clock;
        FakeLastFM lastFM;
        const auto api = lastFM.makeAPI(clock);
        waitForTask(operations().at(operation)(*api));

        QCOMPARE(lastFM.calls().size(), 1);
        const QString signature = lastFM.calls().first().value(QStringLiteral("api_sig"));
        // Compares with a digest of the raw text, before any form encoding. A client that signed
        // the encoded form would already differ at the space in "Sigur Rós".
        QCOMPARE(signature, md5Hex(signedText));
        QCOMPARE(signature.size(), 32);
        QCOMPARE(signature, signature.toLower());
    }

    // Gives the client a secret the fake server does not share. Besides checking how error 13 is
    // reported, this proves that the server really counts wrong signatures, without which the zero
    // expected in `sendsExactlyItsParameters` would say nothing.
    void signedWithAnotherSecretIsRefused()
    {
        TestClock clock;
        FakeLastFM lastFM;
        const auto api = lastFM.makeAPI(clock, QStringLiteral("not-the-secret"));
        const Failure failure = failureOf(clock, api->loveTrack(kArtist, kTitle, kSessionKey, kListenID));

        QCOMPARE(lastFM.badSignatures(), 1);
        QVERIFY(failure.lastFM);
        QCOMPARE(failure.lastFM->kind(), LastFMError::Kind::apiError);
        QCOMPARE(failure.lastFM->serviceCode(), std::optional<qint64>(13));
        QCOMPARE(failure.lastFM->message(), QStringLiteral("Last.fm API error 13: Invalid method signature supplied"));
    }

    // Each row is one answer and the failure it must lead to. `kind` decides which columns count:
    // a Last.fm error is checked by kind, service code and message, the HTTP client's failure by
    // `httpStatus` alone. An unreachable row has no answer, so its status, body and `requests` are
    // fillers.
    void failures_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("unreachable");
        // A LastFMError kind, or -1 for the HTTP client's own failure.
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("serviceCode"); // -1: none
        QTest::addColumn<int>("httpStatus"); // of the HTTP client's failure
        // The attempts the fake server must see, the first one included.
        QTest::addColumn<int>("requests");
        // An empty message means that the text is not compared in that row.
        QTest::addColumn<QString>("message");

        // The kind is kept as an int so that the same column can hold -1 for a failure that is not
        // a Last.fm error.
        const auto kind = [](LastFMError::Kind value) { return int(value); };
        // Joins the text without escaping it, so a message must not contain a quote or a
        // backslash. `error(6, "Track not found")` gives {"error":6,"message":"Track not found"}.
        const auto error = [](int code, const char *message) -> QByteArray {
            return QByteArray("{\"error\":") + QByteArray::number(code) + ",\"message\":\"" + message + "\"}";
        };
        const QByteArray none;

        // Error objects, read on every status.
        QTest::newRow("error 9 on 403 is an expired session")
            << QStringLiteral("scrobbleListen") << 403 << error(9, "Invalid session key") << false
            << kind(LastFMError::Kind::invalidSessionKey) << qint64(9) << 0 << 1
            << QStringLiteral("Last.fm session has expired");
        // The HTTP status is 200, yet the call must fail: the body has to be searched for an error
        // object before the answer is taken as a success.
        QTest::newRow("error 4 on 200 is an expired session")
            << QStringLiteral("love") << 200 << error(4, "Authentication Failed") << false
            << kind(LastFMError::Kind::invalidSessionKey) << qint64(4) << 0 << 1
            << QStringLiteral("Last.fm session has expired");
        // The service code 29 is kept in the error here; the later row with a bare 429 gives the
        // same kind and message but has no code to report.
        QTest::newRow("error 29 is the rate limit")
            << QStringLiteral("nowPlayingListen") << 429 << error(29, "Rate Limit Exceeded") << false
            << kind(LastFMError::Kind::rateLimitExceeded) << qint64(29) << 0 << 1
            << QStringLiteral("Last.fm rate limit exceeded");
        QTest::newRow("error 11 is the service offline")
            << QStringLiteral("unlove") << 200 << error(11, "Service Offline") << false
            << kind(LastFMError::Kind::serviceOffline) << qint64(11) << 0 << 1
            << QStringLiteral("Last.fm service is temporarily offline");
        QTest::newRow("error 16 is the service offline")
            << QStringLiteral("scrobbleListen") << 200 << error(16, "Temporary error") << false
            << kind(LastFMError::Kind::serviceOffline) << qint64(16) << 0 << 1
            << QStringLiteral("Last.fm service is temporarily offline");
        QTest::newRow("another code is an API error with the service's message")
            << QStringLiteral("love") << 400 << error(6, "Track not found") << false
            << kind(LastFMError::Kind::apiError) << qint64(6) << 0 << 1
            << QStringLiteral("Last.fm API error 6: Track not found");
        QTest::newRow("auth.getSession: error 14 is Last.fm's error")
            << QStringLiteral("getSession") << 403 << error(14, "Unauthorized Token") << false
            << kind(LastFMError::Kind::apiError) << qint64(14) << 0 << 1
            << QStringLiteral("Last.fm API error 14: Unauthorized Token");
        QTest::newRow("track.getInfo: error 6 is Last.fm's error")
            << QStringLiteral("trackInfo") << 200 << error(6, "Track not found") << false
            << kind(LastFMError::Kind::apiError) << qint64(6) << 0 << 1
            << QStringLiteral("Last.fm API error 6: Track not found");

        // Statuses without an error object.
        QTest::newRow("401 on track.love is an expired session")
            << QStringLiteral("love") << 401 << none << false << kind(LastFMError::Kind::invalidSessionKey)
            << qint64(-1) << 0 << 1 << QStringLiteral("Last.fm session has expired");
        // 501 is not among the retryable statuses, so there is one request and the general network
        // error, unlike the neighbouring 500 and 503, which are retried and end as the service
        // being offline.
        QTest::newRow("501 on track.love is a network error")
            << QStringLiteral("love") << 501 << none << false << kind(LastFMError::Kind::networkError) << qint64(-1)
            << 0 << 1 << QString();
        QTest::newRow("429 is the rate limit, not retried")
            << QStringLiteral("scrobbleListen") << 429 << none << false << kind(LastFMError::Kind::rateLimitExceeded)
            << qint64(-1) << 0 << 1 << QStringLiteral("Last.fm rate limit exceeded");
        // Five requests are the first attempt and four retries of the submission retrier. The
        // track.love row below expects four, the first attempt and three retries, so the two rows
        // also fix which retrier each call uses.
        QTest::newRow("503 on track.scrobble: offline once the submission retries are spent")
            << QStringLiteral("scrobbleListen") << 503 << none << false << kind(LastFMError::Kind::serviceOffline)
            << qint64(-1) << 0 << 5 << QStringLiteral("Last.fm service is temporarily offline");
        QTest::newRow("500 on track.love: offline once the action retries are spent")
            << QStringLiteral("love") << 500 << none << false << kind(LastFMError::Kind::serviceOffline) << qint64(-1)
            << 0 << 4 << QString();
        // The status is a success, but the body is not JSON. It must not pass as a success merely
        // because no error object was found in it.
        QTest::newRow("an undecodable answer is a network error")
            << QStringLiteral("nowPlayingListen") << 200 << QByteArray("<html>") << false
            << kind(LastFMError::Kind::networkError) << qint64(-1) << 0 << 1 << QString();
        QTest::newRow("an empty answer is a network error")
            << QStringLiteral("unlove") << 200 << none << false << kind(LastFMError::Kind::networkError) << qint64(-1)
            << 0 << 1 << QString();
        // The call goes to a closed port and never reaches the fake server, so the request count
        // of 0 is not compared.
        QTest::newRow("no connection is a network error")
            << QStringLiteral("love") << 0 << none << true << kind(LastFMError::Kind::networkError) << qint64(-1) << 0
            << 0 << QString();
        // The sign-in's calls keep the HTTP client's failure, except a connection that failed.
        QTest::newRow("auth.getToken without a connection is a network error")
            << QStringLiteral("getToken") << 0 << none << true << kind(LastFMError::Kind::networkError) << qint64(-1)
            << 0 << 0 << QStringLiteral("Network error: cannot connect to host (127.0.0.1)");
        QTest::newRow("auth.getSession without a connection is a network error")
            << QStringLiteral("getSession") << 0 << none << true << kind(LastFMError::Kind::networkError) << qint64(-1)
            << 0 << 0 << QStringLiteral("Network error: cannot connect to host (127.0.0.1)");

        // A scrobble Last.fm ignored is no success.
        QTest::newRow("an ignored scrobble")
            << QStringLiteral("scrobbleListen") << 200
            << QByteArray(fixture("{'scrobbles':{'@attr':{'accepted':0,'ignored':1},'scrobble':{'ignoredMessage':{'"
                                  "code':'1','#text':'Artist name failed filter: Sigur'}}}}"))
            << false << kind(LastFMError::Kind::trackIgnored) << qint64(-1) << 0 << 1
            << QStringLiteral("Track ignored by Last.fm: Artist name failed filter: Sigur");
        // Differs from the row above in three ways the decoder must accept: the counts are strings
        // instead of numbers, "scrobble" is an array instead of an object, and the text is empty.
        // The message then has to come from the code, 3 giving "Timestamp was too old".
        QTest::newRow("an ignored scrobble with a code only")
            << QStringLiteral("scrobbleItemWithAlbum") << 200
            << QByteArray(fixture("{'scrobbles':{'@attr':{'accepted':'0','ignored':'1'},'scrobble':[{'ignoredMessage':{"
                                  "'code':'3','#text':''}}]}}"))
            << false << kind(LastFMError::Kind::trackIgnored) << qint64(-1) << 0 << 1
            << QStringLiteral("Track ignored by Last.fm: Timestamp was too old");

        // The operations that keep the HTTP client's failure.
        QTest::newRow("401 on auth.getSession stays the HTTP failure")
            << QStringLiteral("getSession") << 401 << none << false << -1 << qint64(-1) << 401 << 1 << QString();
        // The same 500 that makes track.love try four times is sent once here and stays an HTTP
        // failure: this call does not retry.
        QTest::newRow("500 on auth.getToken is sent once")
            << QStringLiteral("getToken") << 500 << none << false << -1 << qint64(-1) << 500 << 1 << QString();
        QTest::newRow("404 on track.getInfo stays the HTTP failure")
            << QStringLiteral("trackInfo") << 404 << none << false << -1 << qint64(-1) << 404 << 1 << QString();
        // The token is a number where a text is expected. The failure is the HTTP client's and
        // carries status 200, since the request itself succeeded and only its decoding failed.
        QTest::newRow("auth.getToken without a token")
            << QStringLiteral("getToken") << 200 << QByteArray(fixture("{'token':7}")) << false << -1 << qint64(-1)
            << 200 << 1 << QString();
    }

    // Plays one row: sets the answer, makes the call, then checks the failure in two branches, one
    // for the HTTP client's own failure and one for a Last.fm error.
    void failures()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, unreachable);
        QFETCH(int, kind);
        QFETCH(qint64, serviceCode);
        QFETCH(int, httpStatus);
        QFETCH(int, requests);
        QFETCH(QString, message);

        TestClock clock;
        FakeLastFM lastFM;
        // Set as the method's default and not as a single answer, so that every retry gets it too;
        // otherwise a retried call could succeed on its second attempt.
        lastFM.setDefault(methodOf(operation), FakeAnswer::withStatus(status, body, "application/json"));
        // For an unreachable row the client is pointed at a closed port instead of the fake
        // server. Its jitter source returns a constant 0.0 in place of the system's random one,
        // which keeps the run repeatable.
        const auto api = unreachable
            ? std::make_shared<LastFMAPI>(LastFMAPI::Options { testAPIKey(), testSharedSecret(),
                                              FakeHttpServer::closedPortUrl(), [] { return 0.0; } },
                clock)
            : lastFM.makeAPI(clock);

        const Failure failure = failureOf(clock, operations().at(operation)(*api));

        QVERIFY(failure.caught);
        if (!unreachable)
            QCOMPARE(lastFM.calls().size(), requests);
        // This branch has to return: the checks after it dereference `failure.lastFM`, which is
        // empty when the failure came from the HTTP client.
        if (kind < 0) {
            QVERIFY2(failure.http, failure.lastFM ? qPrintable(failure.lastFM->description()) : "no HTTP failure");
            QCOMPARE(failure.http->statusCode(), httpStatus);
            return;
        }
        // The text names the failure that came instead, and looks at `failure.http` first because
        // that optional may be empty as well. It turns a wrong error type into a readable test
        // message.
        QVERIFY2(failure.lastFM, failure.http ? qPrintable(failure.http->description()) : "no Last.fm error");
        QCOMPARE(int(failure.lastFM->kind()), kind);
        // A `serviceCode` of -1 in the row stands for no code at all: an error derived from an
        // HTTP status or a lost connection must report `std::nullopt`, not some number.
        QCOMPARE(failure.lastFM->serviceCode(), serviceCode < 0 ? std::nullopt : std::optional<qint64>(serviceCode));
        if (!message.isEmpty())
            QCOMPARE(failure.lastFM->message(), message);
        // Holds for rows without an expected message too, so each network error is at least
        // checked for its prefix, whatever text the underlying failure adds.
        if (failure.lastFM->kind() == LastFMError::Kind::networkError)
            QVERIFY(failure.lastFM->message().startsWith(QStringLiteral("Network error: ")));
    }

    // The offline service, the rate limit and the lost connection are transient. An expired
    // session, an API error and an ignored track are not, since sending the same call again would
    // not change them.
    void failureKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("transient");

        QTest::newRow("service offline") << int(LastFMError::Kind::serviceOffline) << true;
        QTest::newRow("rate limit") << int(LastFMError::Kind::rateLimitExceeded) << true;
        QTest::newRow("expired session") << int(LastFMError::Kind::invalidSessionKey) << false;
        QTest::newRow("API error") << int(LastFMError::Kind::apiError) << false;
        QTest::newRow("ignored") << int(LastFMError::Kind::trackIgnored) << false;
        QTest::newRow("no connection") << int(LastFMError::Kind::networkError) << true;
    }

    // What publishing makes of each: a transient failure is retried soon without counting.
    void failureKinds()
    {
        QFETCH(int, kind);
        QFETCH(bool, transient);

        std::optional<LastFMError> error;
        // Builds each error from what causes it, such as a 503 or the service code 29, and not
        // from its kind. The comparison after the switch therefore also checks the mapping from
        // cause to kind.
        switch (LastFMError::Kind(kind)) {
        case LastFMError::Kind::serviceOffline:
            error = LastFMAPI::mapError(HttpError::unacceptableStatus({ 503, {}, {}, {} }));
            break;
        case LastFMError::Kind::rateLimitExceeded:
            error = LastFMError::fromServiceError(29, {});
            break;
        case LastFMError::Kind::invalidSessionKey:
            error = LastFMError::fromServiceError(9, {});
            break;
        case LastFMError::Kind::apiError:
            error = LastFMError::fromServiceError(6, QStringLiteral("Track not found"));
            break;
        case LastFMError::Kind::trackIgnored:
            error = LastFMError::trackIgnored(QStringLiteral("Artist was ignored"));
            break;
        // Stands for `networkError`. A kind without a case of its own would land here too and then
        // fail the comparison of kinds below, so a row for a new kind needs its own case.
        default:
            error = LastFMAPI::mapError(HttpError::transport(UrlErrorCode::cannotConnectToHost, QUrl()));
            break;
        }
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(isTransientFailure(*error), transient);
        QCOMPARE(userFacingMessage(*error), error->message());
    }

    // `validity` holds the expected verdict as an int, or -1 when `validateSession` must throw
    // instead of returning one.
    void sessionCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<int>("validity");

        const int valid = int(LastFMSessionValidity::valid);
        const int invalid = int(LastFMSessionValidity::invalid);
        const int unknown = int(LastFMSessionValidity::unknown);
        QTest::newRow("the user's info") << 200 << QByteArray(fixture("{'user':{'name':'rj'}}")) << false << valid;
        QTest::newRow("error 9") << 403 << QByteArray(fixture("{'error':9,'message':'Invalid session key'}")) << false
                                 << invalid;
        QTest::newRow("error 4") << 403 << QByteArray(fixture("{'error':4,'message':'Authentication Failed'}")) << false
                                 << invalid;
        // A bare 401 leaves the session `unknown`, although the same status on track.love is
        // reported as an expired session. Only Last.fm's own codes 9 and 4 may give `invalid`
        // here.
        QTest::newRow("401 without Last.fm's word") << 401 << QByteArray() << false << unknown;
        QTest::newRow("error 11") << 503 << QByteArray(fixture("{'error':11,'message':'Service Offline'}")) << false
                                  << unknown;
        QTest::newRow("500") << 500 << QByteArray() << false << unknown;
        // A success status is not enough for `valid`: without a user in the answer nothing
        // confirms the session.
        QTest::newRow("an answer without a user") << 200 << QByteArray("{}") << false << unknown;
        // No verdict either, but the caller is told that Last.fm was not reached.
        QTest::newRow("no connection") << 0 << QByteArray() << true << -1;
    }

    void sessionCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, unreachable);
        QFETCH(int, validity);

        TestClock clock;
        FakeLastFM lastFM;
        lastFM.setDefault(QStringLiteral("user.getInfo"), FakeAnswer::withStatus(status, body, "application/json"));
        const auto api = unreachable
            ? std::make_shared<LastFMAPI>(LastFMAPI::Options { testAPIKey(), testSharedSecret(),
                                              FakeHttpServer::closedPortUrl(), [] { return 0.0; } },
                clock)
            : lastFM.makeAPI(clock);

        // The unreachable row expects an exception, so it is handled apart and returns afterwards;
        // going on would run the check again and throw outside the `try`.
        if (validity < 0) {
            try {
                awaitAcrossRetries(clock, api->validateSession(kSessionKey));
                // Reached only when the call returned a verdict, which would hide from the caller
                // that Last.fm could not be reached.
                QFAIL("the check did not fail");
            } catch (const LastFMError &error) {
                QCOMPARE(error.kind(), LastFMError::Kind::networkError);
                QCOMPARE(error.message(), u"Network error: cannot connect to host (127.0.0.1)"_qs);
            }
            return;
        }
        const LastFMSessionValidity answer = awaitAcrossRetries(clock, api->validateSession(kSessionKey));
        QCOMPARE(int(answer), validity);
    }

    // Runs the sign-in in its real order, the token from `getToken` going into `getSession`, and
    // then reads a track. The first two use the fake server's standard answers; only track.getInfo
    // is given one here.
    void answersAreDecoded()
    {
        TestClock clock;
        FakeLastFM lastFM;
        // Numbers and flags come as strings: "240000" must become 240000 ms and "1" must become
        // true. Of the two images, the large one has to be chosen although the small one is listed
        // first.
        lastFM.setDefault(QStringLiteral("track.getInfo"),
            FakeAnswer::json(
                fixture("{'track':{'mbid':'m-1','url':'https://www.last.fm/music/A/_/"
                        "T','duration':'240000','userloved':'1','album':{'title':'Takk','image':[{'#text':'https://img/"
                        "s.png','size':'small'},{'#text':'https://img/l.png','size':'large'}]}}}")));
        const auto api = lastFM.makeAPI(clock);

        const QString token = waitForTask(api->getToken());
        const LastFMSession session = waitForTask(api->getSession(token));
        const TrackInfo info = waitForTask(api->getTrackInfo(kArtist, kTitle, kUser, std::nullopt));

        QCOMPARE(token, QStringLiteral("tok-1"));
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the comma inside them would otherwise split the argument of the macro.
        QCOMPARE(session, (LastFMSession { QStringLiteral("sk-1"), QStringLiteral("rj") }));
        // The expected value is compared as a whole, so a field not set here has to keep its
        // default in the decoded result as well.
        TrackInfo expected;
        expected.mbid = QStringLiteral("m-1");
        expected.url = QUrl(QStringLiteral("https://www.last.fm/music/A/_/T"));
        expected.userLoved = true;
        expected.albumTitle = QStringLiteral("Takk");
        expected.artworkURL = QUrl(QStringLiteral("https://img/l.png"));
        expected.durationMs = 240000;
        QCOMPARE(info, expected);
    }

    // Each row leaves out one of the two values, which shows that either one missing is enough to
    // stop a call.
    void withoutAPICredentialsNothingIsSent_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("secret");
        QTest::newRow("no key") << QString() << testSharedSecret();
        QTest::newRow("no secret") << testAPIKey() << QString();
    }

    void withoutAPICredentialsNothingIsSent()
    {
        QFETCH(QString, key);
        QFETCH(QString, secret);

        TestClock clock;
        FakeLastFM lastFM;
        // The secret comes before the key in this helper, the reverse of `LastFMAPI::Options`.
        // Both are strings, so swapping them would compile and exchange the two rows unnoticed.
        const auto api = lastFM.makeAPI(clock, secret, key);

        const Failure scrobble = failureOf(clock, api->scrobble(listen(), kSessionKey));
        const Failure token = failureOf(clock, discard(api->getToken()));
        // Awaited without `failureOf`, because this call must return normally: `validateSession`
        // turns the missing credentials into `unknown`, while the two calls above throw
        // `apiCredentialsMissing`.
        const LastFMSessionValidity check = waitForTask(api->validateSession(kSessionKey));

        QVERIFY(!api->hasCredentials());
        // Zero requests after three calls shows that the credentials are checked before anything
        // goes out, not that the server refused the calls.
        QCOMPARE(lastFM.calls().size(), 0);
        QVERIFY(scrobble.lastFM && token.lastFM);
        QCOMPARE(scrobble.lastFM->kind(), LastFMError::Kind::apiCredentialsMissing);
        QCOMPARE(token.lastFM->kind(), LastFMError::Kind::apiCredentialsMissing);
        QCOMPARE(check, LastFMSessionValidity::unknown);
    }

    void cancelledCallThrowsCancellation()
    {
        TestClock clock;
        FakeLastFM lastFM;
        // The server takes the request and holds it without an answer, so the call cannot finish
        // by itself and is still in flight when it is cancelled.
        lastFM.setDefault(QStringLiteral("track.scrobble"), FakeAnswer::stalled());
        const auto api = lastFM.makeAPI(clock);
        CancellationSource source;

        // The task starts running with this call, before it is awaited, so the request can go out
        // while the test waits for it below.
        QCoro::Task<void> scrobble = api->scrobble(listen(), kSessionKey, source.token());
        // Waits up to ten seconds for the request to reach the server. Cancelling earlier could
        // stop the call before it was sent, which would be a different case from the one tested.
        QVERIFY(QTest::qWaitFor([&] { return lastFM.server.heldCount() == 1; }, 10000));
        source.cancel();
        const Failure failure = failureOf(clock, std::move(scrobble));

        // The cancellation must come out as `CancelledError` itself; wrapped as a network error,
        // it would land in `failure.lastFM` and leave this flag false.
        QVERIFY(failure.cancelled);
    }
};

// The moc output has to be included below because the `Q_OBJECT` class is defined in this source
// file and not in a header; without it the class's meta-object code would be missing at link time.
TUNESTEAD_TEST(LastFMAPITest)
#include "lastfm_api_test.moc"
