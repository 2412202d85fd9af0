/*
 * Drives the ListenBrainz client against a fake HTTP server and checks both sides: the bytes that
 * were sent and the result or error that came back. Most tests are tables whose rows name an
 * operation; `runOperation` performs it and flattens its result to text, so one test body serves
 * operations with different return types. The fixture joins server, API and clock, and its `run`
 * yields a `Settled` holding the value or error along with the waits that occurred. Routes must be
 * set up before an operation is run.
 */
#include "app/channels/web_service/protocols/listen_brainz_api.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "basics/app_details/app_details.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"

#include <QJsonArray>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

// `requestsAreExact` expects this value in the header as `Token tok-123`, so the two must change
// together.
const QString kToken = QStringLiteral("tok-123");

using Fixture = APIFixture<ListenBrainzAPI>;

// Sets each optional field that the expected JSON below lists. A value changed here has to be
// changed in `expectedAdditionalInfo` or `expectedListen` as well.
TrackWithContext sampleListen()
{
    TrackWithContext context = listenAt(aLateInTheSecondDate(), QStringLiteral("Artist A"), QStringLiteral("Song S"));
    context.track.duration = 215.9;
    context.track.isrc = QStringLiteral("USRC17607839");
    context.track.albumTitle = QStringLiteral("Album");
    return context;
}

// The duration changes its unit on the way: 215.9 seconds in the track must arrive as the whole
// number 215900 in `duration_ms`.
QJsonObject expectedAdditionalInfo()
{
    return { { u"submission_client"_qs, QString(AppDetails::name() + u" for Linux"_qs) },
        { u"submission_client_version"_qs, AppDetails::version() }, { u"duration_ms"_qs, qint64(215900) },
        { u"isrc"_qs, u"USRC17607839"_qs } };
}

// Spelled out by hand instead of calling `makeListen`, so that a change in the wire format shows
// up as a difference and is not mirrored here.
QJsonObject expectedListen(bool withTime)
{
    QJsonObject listen { { u"track_metadata"_qs,
        QJsonObject { { u"artist_name"_qs, u"Artist A"_qs }, { u"track_name"_qs, u"Song S"_qs },
            { u"release_name"_qs, u"Album"_qs }, { u"additional_info"_qs, expectedAdditionalInfo() } } } };
    // Objects are compared whole, so a playing-now notice that carried `listened_at` by mistake
    // would fail its row just as a single listen without it would.
    if (withTime)
        listen.insert(u"listened_at"_qs, qint64(1714564800));
    return listen;
}

/// Runs one named operation and sums its result up as text.
QCoro::Task<QString> runOperation(ListenBrainzAPI &api, QString operation)
{
    // The branches keep their arguments in locals of this coroutine, which live until the awaited
    // operation has ended. `api` is only a reference, so the fixture has to outlive the task.
    if (operation == u"validateToken") {
        const QString user = co_await api.validateToken(kToken);
        co_return user;
    }
    if (operation == u"submitListen") {
        const auto listen = sampleListen();
        co_await api.submitListen(listen, kToken);
        co_return u"done"_qs;
    }
    if (operation == u"submitNowPlaying") {
        const auto listen = sampleListen();
        co_await api.submitNowPlaying(listen, kToken);
        co_return u"done"_qs;
    }
    if (operation == u"submitFeedback") {
        FeedbackPayload feedback { u"mbid-1"_qs, 1 };
        const std::optional<QUuid> noTrack;
        co_await api.submitFeedback(std::move(feedback), kToken, noTrack);
        co_return u"done"_qs;
    }
    if (operation == u"getFeedback") {
        // The space and the slash are chosen to need escaping; the expected path holds
        // `a%20b%2Fc`.
        const QString user = u"a b/c"_qs, mbid = u"mbid-1"_qs;
        const std::optional<QUuid> noTrack;
        const std::optional<qint64> score = co_await api.getFeedback(user, mbid, kToken, noTrack);
        co_return score ? QString::number(*score) : u"none"_qs;
    }
    if (operation == u"fetchRecentListens") {
        const QString user = u"rob"_qs;
        const QList<ListenInfo> listens = co_await api.fetchRecentListens(user, 98, 102, 5, kToken);
        QStringList parts;
        // Each listen becomes four parts joined by slashes, such as `100/m1/T/A`, and several
        // listens are joined by semicolons. No listens give an empty string.
        for (const ListenInfo &listen : listens)
            parts << QStringLiteral("%1/%2/%3/%4")
                         .arg(QString::number(listen.listenedAt), listen.recordingMSID, listen.trackName,
                             listen.artistName);
        co_return parts.join(u';');
    }
    if (operation == u"deleteListen") {
        const QString msid = u"msid-9"_qs;
        const std::optional<QUuid> noTrack;
        co_await api.deleteListen(100, msid, kToken, noTrack);
        co_return u"done"_qs;
    }
    if (operation == u"metadataLookup") {
        // Plus, ampersand, spaces and quotes each have to be escaped in a query, so a value that
        // was passed through raw would show in the recorded target.
        const QString artist = u"A+B & C"_qs, title = u"x \"y\""_qs;
        const std::optional<QUuid> noTrack;
        const std::optional<MetadataLookupResult> result = co_await api.metadataLookup(artist, title, kToken, noTrack);
        // A missing release name is written as `-`, which keeps a result without a release
        // (`rec-1|-`) distinct from no result at all (`none`).
        co_return result ? result->recordingMBID + u'|' + result->releaseName.value_or(u"-"_qs) : u"none"_qs;
    }
    // A misspelt operation in a row ends here without sending a request, so the row fails on its
    // result or on the missing error.
    co_return u"unknown operation"_qs;
}

} // namespace

// Qt Test runs each private slot as a test, once for every row that the slot of the same name
// ending in `_data` has added. Rows are fetched by column name, so a renamed column must be
// renamed in both slots.
class ListenBrainzAPITest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test function and every row, so that work still posted by one
    // row does not run during the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void requestsAreExact_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("baseSuffix");
        QTest::addColumn<QByteArray>("method");
        // `path` and `target` differ only where there is a query: the fake server finds its route
        // by the path alone, while the recorded target must match in full, query included.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("result");

        const QByteArray ok = R"({"status":"ok"})";
        // Each operation runs twice, with the base URL as it is and with a slash at its end. Both
        // must give the same target; plain concatenation would send `//1/validate-token` in the
        // second case.
        for (const QString &suffix : { QString(), u"/"_qs }) {
            const char *tag = suffix.isEmpty() ? "" : " (base ends in /)";
            QTest::addRow("validate token%s", tag)
                << u"validateToken"_qs << suffix << QByteArray("GET") << QByteArray("/1/validate-token")
                << QByteArray("/1/validate-token") << QJsonObject() << QByteArray(R"({"valid":true,"user_name":"rob"})")
                << u"rob"_qs;
            QTest::addRow("single listen%s", tag) << u"submitListen"_qs << suffix << QByteArray("POST")
                                                  << QByteArray("/1/submit-listens") << QByteArray("/1/submit-listens")
                                                  << QJsonObject { { u"listen_type"_qs, u"single"_qs },
                                                         { u"payload"_qs, QJsonArray { expectedListen(true) } } }
                                                  << ok << u"done"_qs;
            QTest::addRow("playing now%s", tag) << u"submitNowPlaying"_qs << suffix << QByteArray("POST")
                                                << QByteArray("/1/submit-listens") << QByteArray("/1/submit-listens")
                                                << QJsonObject { { u"listen_type"_qs, u"playing_now"_qs },
                                                       { u"payload"_qs, QJsonArray { expectedListen(false) } } }
                                                << ok << u"done"_qs;
            // The expected body has no `recording_msid`: the feedback was built from an MBID
            // alone, and the whole-object comparison requires the unset identifier to be left out,
            // not sent empty.
            QTest::addRow("feedback%s", tag)
                << u"submitFeedback"_qs << suffix << QByteArray("POST") << QByteArray("/1/feedback/recording-feedback")
                << QByteArray("/1/feedback/recording-feedback")
                << QJsonObject { { u"recording_mbid"_qs, u"mbid-1"_qs }, { u"score"_qs, 1 } } << ok << u"done"_qs;
            // The answer holds two scores to show that the first one, 1, is the one returned.
            QTest::addRow("feedback read%s", tag)
                << u"getFeedback"_qs << suffix << QByteArray("GET")
                << QByteArray("/1/feedback/user/a%20b%2Fc/get-feedback-for-recordings")
                << QByteArray("/1/feedback/user/a%20b%2Fc/get-feedback-for-recordings?recording_mbids=mbid-1")
                << QJsonObject() << QByteArray(R"({"feedback":[{"score":1},{"score":0}]})") << u"1"_qs;
            // The target is compared as text, so the order of the query items counts too: `count`,
            // `max_ts`, then `min_ts`.
            QTest::addRow("recent listens%s", tag)
                << u"fetchRecentListens"_qs << suffix << QByteArray("GET") << QByteArray("/1/user/rob/listens")
                << QByteArray("/1/user/rob/listens?count=5&max_ts=102&min_ts=98") << QJsonObject()
                << QByteArray(R"({"payload":{"listens":[{"listened_at":100,"recording_msid":"m1",)"
                              R"("track_metadata":{"track_name":"T","artist_name":"A"}}]}})")
                << u"100/m1/T/A"_qs;
            QTest::addRow("delete%s", tag)
                << u"deleteListen"_qs << suffix << QByteArray("POST") << QByteArray("/1/delete-listen")
                << QByteArray("/1/delete-listen")
                << QJsonObject { { u"listened_at"_qs, 100 }, { u"recording_msid"_qs, u"msid-9"_qs } } << ok
                << u"done"_qs;
            // The slash at the end of the path belongs to the endpoint and must survive in front
            // of the query.
            QTest::addRow("metadata look-up%s", tag)
                << u"metadataLookup"_qs << suffix << QByteArray("GET") << QByteArray("/1/metadata/lookup/")
                << QByteArray("/1/metadata/lookup/?artist_name=A%2BB%20%26%20C&recording_name=x%20%22y%22")
                << QJsonObject() << QByteArray(R"({"recording_mbid":"rec-1","release_name":"R"})") << u"rec-1|R"_qs;
        }
    }

    void requestsAreExact()
    {
        QFETCH(QString, operation);
        QFETCH(QString, baseSuffix);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, target);
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, answer);
        QFETCH(QString, result);

        Fixture f(baseSuffix);
        f.server.route(method, path).answer(FakeAnswer::json(answer));
        Settled<QString> outcome = f.run(runOperation(f.api, operation));
        // Must come before the value is read: `QVERIFY` leaves the test on failure, and a failed
        // operation has no value to dereference.
        QVERIFY(outcome.succeeded());
        QCOMPARE(*outcome.value, result);

        // A single request also shows that the client does not ask for anything beforehand, such
        // as a token check ahead of a submission.
        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest &request = f.server.requests().first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, target);
        QCOMPARE(request.header("Authorization"), QByteArray("Token tok-123"));
        if (method == "POST") {
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            // Bodies are compared as parsed objects, so neither the order of the keys nor the
            // spacing matters, only the content.
            QCOMPARE(jsonObject(request.body), body);
        } else {
            QVERIFY(request.body.isEmpty());
            QVERIFY(!request.hasHeader("Content-Type"));
        }
    }

    void statusesMapToErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        // The error kind travels through the table as an `int`, hence the casts in the rows and in
        // the check.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("transient");

        using K = ListenBrainzError::Kind;
        // Without words of the service's own: what the status means.
        QTest::newRow("401") << 401 << QByteArray() << int(K::invalidToken) << u"ListenBrainz token is invalid"_qs
                             << false;
        QTest::newRow("429") << 429 << QByteArray() << int(K::rateLimitExceeded)
                             << u"ListenBrainz rate limit exceeded"_qs << true;
        QTest::newRow("500") << 500 << QByteArray() << int(K::serviceOffline)
                             << u"ListenBrainz service is temporarily offline"_qs << true;
        QTest::newRow("502") << 502 << QByteArray() << int(K::serviceOffline)
                             << u"ListenBrainz service is temporarily offline"_qs << true;
        QTest::newRow("503") << 503 << QByteArray() << int(K::serviceOffline)
                             << u"ListenBrainz service is temporarily offline"_qs << true;
        QTest::newRow("504") << 504 << QByteArray() << int(K::serviceOffline)
                             << u"ListenBrainz service is temporarily offline"_qs << true;
        // Kind and transience are separate answers: 408 and 501 are both `apiError`, yet only 408
        // is transient. 501 is also kept apart from its neighbours 500 and 502, which mean
        // `serviceOffline`.
        QTest::newRow("408") << 408 << QByteArray() << int(K::apiError)
                             << u"ListenBrainz API error 408: Response status code was unacceptable: 408."_qs << true;
        QTest::newRow("501") << 501 << QByteArray() << int(K::apiError)
                             << u"ListenBrainz API error 501: Response status code was unacceptable: 501."_qs << false;
        QTest::newRow("404") << 404 << QByteArray() << int(K::apiError)
                             << u"ListenBrainz API error 404: Response status code was unacceptable: 404."_qs << false;
        QTest::newRow("400") << 400 << QByteArray() << int(K::apiError)
                             << u"ListenBrainz API error 400: Response status code was unacceptable: 400."_qs << false;
        // ListenBrainz says why in its body ({"code": …, "error": "…"}): that is the message, and
        // the status still decides what the failure is.
        const auto said = [](int code, const char *words) -> QTestData & {
            // Returns the new row so that the caller can append the remaining columns. `words` is
            // pasted into the JSON unescaped and must not contain quotes or backslashes.
            return QTest::newRow(qPrintable(u"%1 with the service's words"_qs.arg(code)))
                << code << QByteArray(R"({"code": )" + QByteArray::number(code) + R"(, "error": ")" + words + R"("})");
        };
        said(400, "Feedback must contain either recording_msid or recording_mbid")
            << int(K::apiError)
            << u"ListenBrainz API error 400: Feedback must contain either recording_msid or recording_mbid"_qs << false;
        // The service's words replace the text but not the kind: the message takes the `API error
        // 401:` form while the error remains `invalidToken`.
        said(401, "You need to provide an Authorization header.")
            << int(K::invalidToken) << u"ListenBrainz API error 401: You need to provide an Authorization header."_qs
            << false;
        said(500, "An unknown error occurred.")
            << int(K::serviceOffline) << u"ListenBrainz API error 500: An unknown error occurred."_qs << true;
        said(503, "The server is under maintenance")
            << int(K::serviceOffline) << u"ListenBrainz API error 503: The server is under maintenance"_qs << true;
    }

    void statusesMapToErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(bool, transient);

        Fixture f;
        // An empty `answer` column stands for a bare status without a body. The answer is set as
        // the default, so a repeated request would get the same status and be counted, not run
        // into an unanswered route.
        f.server.route("GET", "/1/validate-token")
            .answerByDefault(answer.isEmpty() ? FakeAnswer::withStatus(status) : FakeAnswer::json(answer, status));
        Settled<QString> outcome = f.run(f.api.validateToken(kToken));
        const std::optional<ListenBrainzError> error = outcome.errorAs<ListenBrainzError>();
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->message(), message);
        QCOMPARE(error->isTransient(), transient);
        // Holds for the transient rows as well: being transient is information for the caller, and
        // token validation does not try again by itself.
        QCOMPARE(f.server.requestCount(), 1);
    }

    void unreachableServerIsANetworkError()
    {
        // Built without the fixture, because no server may be listening. The API gets no gate here
        // and has to work with the empty default.
        auto clock = std::make_shared<TestClock>();
        ListenBrainzAPI api(FakeHttpServer::closedPortUrl().toString(), clock);
        Settled<QString> outcome = runOnClock(api.validateToken(kToken), *clock);
        const std::optional<ListenBrainzError> error = outcome.errorAs<ListenBrainzError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), ListenBrainzError::Kind::networkError);
        // Only the beginning is compared; what follows comes from the network error itself and may
        // vary in its wording.
        QVERIFY(error->message().startsWith(u"Network error: "_qs));
        QVERIFY(error->isTransient());
    }

    void anyTwoHundredIsDeliveredUnlessItStatesAnError_data() { addSubmissionAnswerRows(); }

    // The rows and the checks come from the shared test support. Only the operation is supplied
    // here, as a function that starts a submission on whichever API it is given.
    void anyTwoHundredIsDeliveredUnlessItStatesAnError()
    {
        checkSubmissionAnswer<ListenBrainzError, ListenBrainzAPI>(
            u"listen_brainz_api.cpp"_qs, [](ListenBrainzAPI &api) { return api.submitListen(sampleListen(), kToken); });
    }

    void aWebPageIsNoDelivery_data() { addWebPageAnswerRows(); }

    void aWebPageIsNoDelivery()
    {
        checkWebPageAnswer<ListenBrainzError, ListenBrainzAPI>(
            u"listen_brainz_api.cpp"_qs, [](ListenBrainzAPI &api) { return api.submitListen(sampleListen(), kToken); });
    }

    void answersThatDoNotDecodeAreNetworkErrors_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");

        // Each answer in this table arrives with a successful status, so the failure can come only
        // from reading the body.
        QTest::newRow("validate without valid")
            << u"validateToken"_qs << QByteArray("GET") << QByteArray("/1/validate-token")
            << QByteArray(R"({"user_name":"rob"})");
        QTest::newRow("feedback without status") << u"submitFeedback"_qs << QByteArray("POST")
                                                 << QByteArray("/1/feedback/recording-feedback") << QByteArray("{}");
        QTest::newRow("delete empty") << u"deleteListen"_qs << QByteArray("POST") << QByteArray("/1/delete-listen")
                                      << QByteArray();
        // The listen is complete apart from `recording_msid`, which shows that this one field is
        // required.
        QTest::newRow("listen without MSID")
            << u"fetchRecentListens"_qs << QByteArray("GET") << QByteArray("/1/user/rob/listens")
            << QByteArray(
                   R"({"payload":{"listens":[{"listened_at":100,"track_metadata":{"track_name":"T","artist_name":"A"}}]}})");
        // The score is a number in quotes. It must be refused, neither converted to 1 nor treated
        // as absent, which would read as `none`.
        QTest::newRow("score not a number") << u"getFeedback"_qs << QByteArray("GET")
                                            << QByteArray("/1/feedback/user/a%20b%2Fc/get-feedback-for-recordings")
                                            << QByteArray(R"({"feedback":[{"score":"1"}]})");
    }

    void answersThatDoNotDecodeAreNetworkErrors()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);

        Fixture f;
        f.server.route(method, path).answer(FakeAnswer::json(body));
        Settled<QString> outcome = f.run(runOperation(f.api, operation));
        const std::optional<ListenBrainzError> error = outcome.errorAs<ListenBrainzError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), ListenBrainzError::Kind::networkError);
        // Feedback and deletion carry a retry policy, but it applies to sending. A body that
        // cannot be read is found only afterwards, so the request is not repeated.
        QCOMPARE(f.server.requestCount(), 1);
    }

    void answersWithNoResult_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<QString>("result");

        QTest::newRow("validate without user name") << u"validateToken"_qs << QByteArray("/1/validate-token")
                                                    << FakeAnswer::json(R"({"valid":true})") << u"Unknown"_qs;
        // A 404 that carries an error body still counts as having no feedback, so the body must
        // not turn it into a failure.
        QTest::newRow("feedback read 404")
            << u"getFeedback"_qs << QByteArray("/1/feedback/user/a%20b%2Fc/get-feedback-for-recordings")
            << FakeAnswer::json(R"({"error":"x"})", 404) << u"none"_qs;
        QTest::newRow("feedback read empty")
            << u"getFeedback"_qs << QByteArray("/1/feedback/user/a%20b%2Fc/get-feedback-for-recordings")
            << FakeAnswer::json(R"({"feedback":[]})") << u"none"_qs;
        // The expected text is empty because joining no listens yields nothing. The test still
        // requires success, so an error cannot pass for an empty list.
        QTest::newRow("no listens") << u"fetchRecentListens"_qs << QByteArray("/1/user/rob/listens")
                                    << FakeAnswer::json(R"({"payload":{"listens":[]}})") << QString();
        QTest::newRow("look-up empty") << u"metadataLookup"_qs << QByteArray("/1/metadata/lookup/")
                                       << FakeAnswer::json("{}") << u"none"_qs;
        // A release name alone does not make a match; without the recording MBID the look-up has
        // no result.
        QTest::newRow("look-up with release only") << u"metadataLookup"_qs << QByteArray("/1/metadata/lookup/")
                                                   << FakeAnswer::json(R"({"release_name":"R"})") << u"none"_qs;
        // A present but empty MBID is a result: the text is the empty MBID, the separator, then
        // `-` for the null release name, together `|-`.
        QTest::newRow("look-up with empty MBID")
            << u"metadataLookup"_qs << QByteArray("/1/metadata/lookup/")
            << FakeAnswer::json(R"({"recording_mbid":"","release_name":null})") << u"|-"_qs;
    }

    void answersWithNoResult()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, path);
        QFETCH(FakeAnswer, answer);
        QFETCH(QString, result);

        Fixture f;
        // `GET` is fixed because the operations in this table only read; a row for one that posts
        // would need a method column.
        f.server.route("GET", path).answer(answer);
        Settled<QString> outcome = f.run(runOperation(f.api, operation));
        QVERIFY(outcome.succeeded());
        QCOMPARE(*outcome.value, result);
    }

    // The refusal comes in a successful answer here, not as a 401, so it tests the check of
    // `valid` and not the mapping of statuses.
    void invalidTokenAnswerFailsValidation()
    {
        Fixture f;
        f.server.route("GET", "/1/validate-token").answer(FakeAnswer::json(R"({"valid":false})"));
        Settled<QString> outcome = f.run(f.api.validateToken(kToken));
        QCOMPARE(outcome.errorAs<ListenBrainzError>()->kind(), ListenBrainzError::Kind::invalidToken);
    }

    void retriesFollowThePolicies_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("attempts");
        // There is one wait fewer than there are attempts, because the last failure is reported at
        // once: five submissions have the four waits 3, 6, 12 and 24 seconds, each double the one
        // before.
        QTest::addColumn<QList<Duration>>("waits");

        QTest::newRow("submission") << u"submitListen"_qs << QByteArray("POST") << QByteArray("/1/submit-listens") << 5
                                    << QList<Duration> { 3s, 6s, 12s, 24s };
        QTest::newRow("feedback") << u"submitFeedback"_qs << QByteArray("POST")
                                  << QByteArray("/1/feedback/recording-feedback") << 4
                                  << QList<Duration> { 1s, 2s, 4s };
        QTest::newRow("delete") << u"deleteListen"_qs << QByteArray("POST") << QByteArray("/1/delete-listen") << 4
                                << QList<Duration> { 1s, 2s, 4s };
        // The read has no policy, so the same 503 that makes the other rows try again ends it
        // after its first attempt.
        QTest::newRow("feedback read") << u"getFeedback"_qs << QByteArray("GET")
                                       << QByteArray("/1/feedback/user/a%20b%2Fc/get-feedback-for-recordings") << 1
                                       << QList<Duration> {};
    }

    void retriesFollowThePolicies()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(int, attempts);
        QFETCH(QList<Duration>, waits);

        Fixture f;
        // Every attempt gets the 503, so the operation runs through its whole policy, and the
        // error the caller sees is that of the last attempt.
        f.server.route(method, path).answerByDefault(FakeAnswer::text("busy", 503));
        Settled<QString> outcome = f.run(runOperation(f.api, operation));
        QCOMPARE(outcome.errorAs<ListenBrainzError>()->kind(), ListenBrainzError::Kind::serviceOffline);
        QCOMPARE(f.server.requestCount(), attempts);
        QCOMPARE(outcome.waits, waits);
    }

    void rateLimitAnswerHoldsTheNextRequestBack_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QList<Duration>>("waits");

        QTest::newRow("Retry-After") << QByteArray("Retry-After") << QByteArray("7") << QList<Duration> { 7s };
        QTest::newRow("X-RateLimit-Reset-In")
            << QByteArray("X-RateLimit-Reset-In") << QByteArray("12") << QList<Duration> { 12s };
        // The same number under an unrelated header must not hold anything back, so the second
        // submission goes out with no wait.
        QTest::newRow("no header") << QByteArray("X-Other") << QByteArray("12") << QList<Duration> {};
    }

    void rateLimitAnswerHoldsTheNextRequestBack()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(QList<Duration>, waits);

        // Both submissions must use this one fixture: what the first answer says about waiting is
        // remembered behind its API, and a fresh one would send at once.
        Fixture f;
        f.server.route("POST", "/1/submit-listens")
            .answer(FakeAnswer::json(R"({"error":"slow down"})", 429).withHeader(header, value))
            .answer(FakeAnswer::json(R"({"status":"ok"})"));
        Settled<void> first = f.run(f.api.submitListen(sampleListen(), kToken));
        QCOMPARE(first.errorAs<ListenBrainzError>()->kind(), ListenBrainzError::Kind::rateLimitExceeded);
        // Submissions have a retry policy, yet the 429 is not retried. Were it retried, the first
        // call would use up the second answer and succeed.
        QCOMPARE(f.server.requestCount(), 1);

        Settled<void> second = f.run(f.api.submitListen(sampleListen(), kToken));
        QVERIFY(second.succeeded());
        // The wait belongs to the second call and equals the header's value: `Retry-After: 7`
        // gives exactly one wait of 7 seconds.
        QCOMPARE(second.waits, waits);
        QCOMPARE(f.server.requestCount(), 2);
    }

    void cancellationEndsTheRequest()
    {
        Fixture f;
        // The answer never completes, so nothing but the cancellation can end the operation.
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::stalled());
        CancellationSource source;
        auto state = std::make_shared<Settled<void>>();
        // Started by hand, because `run` would wait for an end that comes only after `cancel`. The
        // runner is kept in a local while the test waits, and the result goes into shared state
        // that both sides hold.
        QCoro::Task<void> runner = testing::web_service_detail::settleInto(
            f.api.submitListen(sampleListen(), kToken, source.token()), state);
        // Waits until the server has seen the request; cancelling sooner could end the operation
        // before anything was sent. `qWaitFor` keeps the event loop turning and gives up after 10
        // seconds.
        QVERIFY(QTest::qWaitFor([&] { return f.server.requestCount() == 1; }, 10000));
        source.cancel();
        QVERIFY(QTest::qWaitFor([&] { return state->done; }, 10000));
        // Cancellation must arrive as its own type and not wrapped in a `ListenBrainzError`, so
        // that callers can tell it from a failed submission.
        QVERIFY(state->errorAs<CancelledError>());
    }
};

// The `.moc` include that follows is needed because a class with `Q_OBJECT` is declared in this
// source file and not in a header; without it the generated meta-object code would be missing at
// link time.
TUNESTEAD_TEST(ListenBrainzAPITest)
#include "listen_brainz_api_test.moc"
