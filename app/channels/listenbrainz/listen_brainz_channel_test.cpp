/*
 * Runs the channel and its kind against a fake HTTP server, an in-memory keychain, a test clock
 * and a recorder of stored publications. A test sets up routes and credentials on a fixture,
 * settles the channel's task on the clock, then compares the requests that arrived, the
 * publications kept and the type of the error. The functions ending in _data fill tables, and Qt
 * Test calls the matching test once for each row, so rows share no fixture. The tests of the track
 * actions use a dependency scope instead, which swaps the URL opener and the pasteboard for
 * recorders before the actions are built.
 */
#include "app/channels/listenbrainz/listen_brainz_channel.h"
#include "app/channels/listenbrainz/listen_brainz_channel_kind.h"
#include "app/channels/listenbrainz/listen_brainz_hosts.h"
#include "app/channels/web_service/manual_scrobble_action.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QJsonArray>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kHeardAt = 1714564800; // whole second of aLateInTheSecondDate()

// Wraps the listens in the payload and listens objects of a ListenBrainz answer. An empty list
// still gives a well-formed answer, which is how the tests play a listen that was accepted but not
// taken in yet.
QByteArray listensAnswer(const QList<ListenInfo> &listens)
{
    QJsonArray items;
    for (const ListenInfo &listen : listens) {
        items.append(QJsonObject { { u"listened_at"_qs, listen.listenedAt },
            { u"recording_msid"_qs, listen.recordingMSID },
            { u"track_metadata"_qs,
                QJsonObject { { u"track_name"_qs, listen.trackName }, { u"artist_name"_qs, listen.artistName } } } });
    }
    return QJsonDocument(QJsonObject { { u"payload"_qs, QJsonObject { { u"listens"_qs, items } } } })
        .toJson(QJsonDocument::Compact);
}

// The order of the members matters, since they are initialised as declared: the API needs the
// server's address and the clock, the keychain needs the ID and the store, and the channel needs
// them all. The API and the channel share one clock, so the test drives the waits of both.
struct Fixture
{
    Fixture()
        : api(std::make_shared<ListenBrainzAPI>(server.baseUrl().toString(), clock, nullptr, [] { return 0.0; }))
        , channel(id, u"ListenBrainz"_qs, {}, keychain, { ListenBrainzClient::over(api), publications.client(), clock })
    {
    }

    // With false the token is stored without a user name, the half-finished sign-in that a write
    // has to refuse.
    void signIn(bool withUsername = true)
    {
        storeEntries(*store, keychain.service(), { { u"userToken"_qs, u"tok"_qs } });
        if (withUsername)
            storeEntries(*store, keychain.service(), { { u"username"_qs, u"rob"_qs } });
    }

    // The settled result carries the outcome and also the waits the task made on the clock, which
    // is what the back-off tests compare.
    template<typename T> Settled<T> run(QCoro::Task<T> task) { return runOnClock(std::move(task), *clock); }

    FakeHttpServer server;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    PublicationRecorder publications;
    ChannelInstanceID id { u"listenbrainz"_qs };
    ChannelKeychain keychain { id, store };
    std::shared_ptr<ListenBrainzAPI> api;
    ListenBrainzChannel channel;
};

// Makes the listen look published on this channel. Without an MSID it stands for a publication
// that was kept although the look-up had found nothing.
TrackWithContext withPublication(TrackWithContext context, std::optional<QString> msid)
{
    ChannelPublication publication;
    publication.listenID = context.listen.id;
    publication.channelID = ChannelInstanceID(u"listenbrainz"_qs);
    publication.externalID = std::move(msid);
    context.publications.append(publication);
    return context;
}

// Puts the MBID where the channel looks for it, in the enrichment's external ID. The status stays
// pending, and the like tests still expect the MBID to be used. Without an MBID the enrichment
// exists but names no recording.
TrackWithContext withMBID(TrackWithContext context, std::optional<QString> mbid)
{
    ServiceEnrichment enrichment;
    enrichment.channelID = ChannelType::listenbrainz;
    enrichment.status = ServiceEnrichmentStatus::pending;
    enrichment.externalID = std::move(mbid);
    context.enrichments.insert(ChannelType::listenbrainz, enrichment);
    return context;
}

} // namespace

// The test tables carry these types through Qt's meta-type system. The macro has to stand outside
// any namespace and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(ListenBrainzError::Kind)
Q_DECLARE_METATYPE(std::optional<ListenBrainzError::Kind>)

class ListenBrainzChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each row, so work still posted by one does
    // not run into the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void writeSubmitsThenKeepsTheMSID()
    {
        Fixture f;
        f.signIn();
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::json(R"({"status":"ok"})"));
        f.server.route("GET", "/1/user/rob/listens")
            .answer(FakeAnswer::json(listensAnswer({ { kHeardAt, u"msid-1"_qs, u"Title"_qs, u"Artist"_qs } })));

        QVERIFY(f.run(f.channel.write(heardListen())).succeeded());
        // The write is done once ListenBrainz took the listen: the look-up is its follow-up.
        QCOMPARE(f.server.requestCount(), 1);
        QVERIFY(f.publications.stored->isEmpty());
        QVERIFY(f.run(f.channel.followUp(heardListen())).succeeded());

        // The requests are kept in the order of arrival: the submission is at index 0 and the
        // look-up at index 1.
        QCOMPARE(f.server.requestCount(), 2);
        const RecordedRequest &submission = f.server.requests().at(0);
        QCOMPARE(submission.target, QByteArray("/1/submit-listens"));
        QCOMPARE(jsonObject(submission.body).value(u"listen_type"_qs).toString(), u"single"_qs);
        // The listen starts late in a second, and its time must be cut to the whole second instead
        // of rounded up. The look-up's window and the delete use the same number, so a different
        // one here would make the listen hard to find again.
        QCOMPARE(jsonObject(submission.body).value(u"payload"_qs).toArray().first().toObject().value(u"listened_at"_qs),
            QJsonValue(kHeardAt));
        const RecordedRequest &lookUp = f.server.requests().at(1);
        // The window is the heard second plus and minus 2: 1714564800 gives 1714564798 to
        // 1714564802. The whole target is compared, so the order of the parameters counts too.
        QCOMPARE(lookUp.target, QByteArray("/1/user/rob/listens?count=5&max_ts=1714564802&min_ts=1714564798"));
        QCOMPARE(lookUp.header("Authorization"), QByteArray("Token tok"));

        QCOMPARE(f.publications.stored->size(), 1);
        QCOMPARE(f.publications.stored->first().listenID, heardListen().listen.id);
        QCOMPARE(f.publications.stored->first().instanceID, f.id);
        // The MSID must come from the look-up's answer, because the answer to the submission holds
        // nothing but a status.
        QCOMPARE(f.publications.stored->first().externalID, std::optional<QString>(u"msid-1"_qs));
        QCOMPARE(f.publications.stored->first().externalMetadata, std::optional<QString>());
    }

    void lookUpWaitsForTheIngestionThenDeleteUsesTheMSID()
    {
        Fixture f;
        f.signIn();
        // The maximum means that nothing is taken in before a submission arrives. Both handlers
        // share this one value: the submission sets it to 3 seconds from then, and the look-up
        // compares the clock with it.
        auto ingestedAt = std::make_shared<Duration>(Duration::max());
        f.server.route("POST", "/1/submit-listens").handle([&f, ingestedAt](const RecordedRequest &) {
            *ingestedAt = f.clock->now() + 3s;
            return FakeAnswer::json(R"({"status":"ok"})");
        });
        f.server.route("GET", "/1/user/rob/listens").handle([&f, ingestedAt](const RecordedRequest &) {
            if (f.clock->now() < *ingestedAt)
                return FakeAnswer::json(listensAnswer({}));
            return FakeAnswer::json(listensAnswer({ { kHeardAt, u"minted-msid"_qs, u"Title"_qs, u"Artist"_qs } }));
        });
        f.server.route("POST", "/1/delete-listen").answer(FakeAnswer::json(R"({"status":"ok"})"));

        const Settled<void> written = f.run(writeAndFollowUp(f.channel, heardListen()));
        QVERIFY(written.succeeded());
        // The first look-up at 0 s finds nothing, and so does the second at 1 s; after 2 more
        // seconds the clock stands at 3 s, where the listen is there. That makes three look-ups
        // and two waits, and the 4 second wait is not needed.
        QCOMPARE(written.waits, (QList<Duration> { 1s, 2s }));
        QCOMPARE(f.server.requestsTo("GET", "/1/user/rob/listens").size(), 3);
        // Repeating the look-up must not submit the listen again, which would leave the user with
        // a duplicate.
        QCOMPARE(f.server.requestsTo("POST", "/1/submit-listens").size(), 1);
        QCOMPARE(f.publications.stored->first().externalID, std::optional<QString>(u"minted-msid"_qs));

        // The recorder does not feed the context, so the publication is added by hand, as if it
        // had been loaded with the listen.
        QVERIFY(f.run(f.channel.remove(withPublication(heardListen(), u"minted-msid"_qs))).succeeded());
        const QList<RecordedRequest> deletions = f.server.requestsTo("POST", "/1/delete-listen");
        QCOMPARE(deletions.size(), 1);
        // The delete names the listen by its time and its MSID together, and the time is the same
        // whole second that was submitted.
        QCOMPARE(jsonObject(deletions.first().body),
            (QJsonObject { { u"listened_at"_qs, kHeardAt }, { u"recording_msid"_qs, u"minted-msid"_qs } }));
    }

    // The fake server ignores the time window of the request and returns every row's listens as
    // they are. The channel therefore has to check time, track and artist itself to pass.
    void lookUpMatchesTimeTrackAndArtist_data()
    {
        QTest::addColumn<QList<ListenInfo>>("listens");
        QTest::addColumn<std::optional<QString>>("msid");

        using M = std::optional<QString>;
        // The answer's order decides, not the distance: the listen 2 seconds off comes first and
        // is taken, although the next one fits to the second. The row also shows that a distance
        // of exactly 2 belongs to the window.
        QTest::newRow("first within 2 s, even before an exact one")
            << QList<ListenInfo> { { kHeardAt + 2, u"near"_qs, u"Title"_qs, u"Artist"_qs },
                   { kHeardAt, u"exact"_qs, u"Title"_qs, u"Artist"_qs } }
            << M(u"near"_qs);
        // One second beyond the window, so a listen with the right track and artist is still
        // turned down.
        QTest::newRow("3 s away") << QList<ListenInfo> { { kHeardAt - 3, u"far"_qs, u"Title"_qs, u"Artist"_qs } }
                                  << M();
        // The time alone is not enough. Taking this MSID would later make a delete remove some
        // other listen.
        QTest::newRow("another track at the same time")
            << QList<ListenInfo> { { kHeardAt, u"other"_qs, u"Other title"_qs, u"Artist"_qs } } << M();
        QTest::newRow("another artist at the same time")
            << QList<ListenInfo> { { kHeardAt, u"other"_qs, u"Title"_qs, u"Someone else"_qs } } << M();
        // A listen that does not match is passed over without ending the search; the next one, 1
        // second off, is taken.
        QTest::newRow("skips the other listen for the matching one")
            << QList<ListenInfo> { { kHeardAt, u"other"_qs, u"Other title"_qs, u"Artist"_qs },
                   { kHeardAt + 1, u"mine"_qs, u"Title"_qs, u"Artist"_qs } }
            << M(u"mine"_qs);
        QTest::newRow("letter case does not matter")
            << QList<ListenInfo> { { kHeardAt, u"mine"_qs, u"TITLE"_qs, u"artist"_qs } } << M(u"mine"_qs);
    }

    void lookUpMatchesTimeTrackAndArtist()
    {
        QFETCH(QList<ListenInfo>, listens);
        QFETCH(std::optional<QString>, msid);

        Fixture f;
        f.signIn();
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::json(R"({"status":"ok"})"));
        // The same answer comes back for each attempt, so a row without a match runs through the
        // whole back-off.
        f.server.route("GET", "/1/user/rob/listens").answerByDefault(FakeAnswer::json(listensAnswer(listens)));

        const Settled<void> written = f.run(writeAndFollowUp(f.channel, heardListen()));
        QVERIFY(written.succeeded());
        QCOMPARE(f.publications.stored->size(), 1);
        QCOMPARE(f.publications.stored->first().externalID, msid);
        // Without a match every attempt is made, then the publication is kept without MSID.
        QCOMPARE(written.waits, msid ? QList<Duration>() : ListenBrainzChannel::msidLookupBackOff());
    }

    // The last column is the number of publications kept. A failed look-up still leaves one, while
    // a failed store leaves none whatever the look-up did.
    void failedFollowUpsNeverFailTheWrite_data()
    {
        QTest::addColumn<bool>("lookUpFails");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<int>("stored");

        QTest::newRow("look-up fails") << true << false << 1;
        QTest::newRow("storing fails") << false << true << 0;
        QTest::newRow("both fail") << true << true << 0;
    }

    void failedFollowUpsNeverFailTheWrite()
    {
        QFETCH(bool, lookUpFails);
        QFETCH(bool, storeFails);
        QFETCH(int, stored);

        Fixture f;
        f.signIn();
        *f.publications.fails = storeFails;
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::json(R"({"status":"ok"})"));
        // A failing look-up answers 500 to each attempt, so the follow-up gets no MSID however
        // often it asks.
        f.server.route("GET", "/1/user/rob/listens")
            .answerByDefault(lookUpFails
                    ? FakeAnswer::text("oops", 500)
                    : FakeAnswer::json(listensAnswer({ { kHeardAt, u"m"_qs, u"Title"_qs, u"Artist"_qs } })));

        // By now ListenBrainz has the listen. If the follow-up's failure came out here, the
        // delivery would look failed and could be sent a second time.
        QVERIFY(f.run(writeAndFollowUp(f.channel, heardListen())).succeeded());
        QCOMPARE(f.server.requestsTo("POST", "/1/submit-listens").size(), 1);
        QCOMPARE(f.publications.stored->size(), stored);
        // The publication is kept without an MSID, so the listen still counts as published and a
        // later delete can look the MSID up again.
        if (stored == 1)
            QCOMPARE(f.publications.stored->first().externalID, std::optional<QString>());
    }

    // The requests column separates failures found before anything is sent from those the server
    // reports. The last column tells whether the token is still stored afterwards.
    void failedWrites_data()
    {
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("keychainKept");

        using K = ListenBrainzError::Kind;
        // The 200 in this row and the next plays no part: the missing credentials stop the write
        // before a request is made.
        QTest::newRow("no token") << u"none"_qs << 200 << int(K::notAuthenticated) << 0 << true;
        QTest::newRow("token without user name") << u"token"_qs << 200 << int(K::notAuthenticated) << 0 << true;
        // A refused token is dropped from the keychain, so the channel counts as not configured
        // until the user signs in again. The other refusals, 429 and 400, say nothing about the
        // token and leave it in place.
        QTest::newRow("401 clears the keychain") << u"both"_qs << 401 << int(K::invalidToken) << 1 << false;
        QTest::newRow("429") << u"both"_qs << 429 << int(K::rateLimitExceeded) << 1 << true;
        QTest::newRow("400") << u"both"_qs << 400 << int(K::apiError) << 1 << true;
    }

    void failedWrites()
    {
        QFETCH(QString, credentials);
        QFETCH(int, status);
        QFETCH(int, kind);
        QFETCH(int, requests);
        QFETCH(bool, keychainKept);

        Fixture f;
        // Three cases come out of the column: "none" stores nothing, "token" leaves out the user
        // name, and "both" signs in fully.
        if (credentials != u"none")
            f.signIn(credentials == u"both");
        f.server.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::json(R"({"error":"x"})", status));

        const Settled<void> written = f.run(writeAndFollowUp(f.channel, heardListen()));
        const std::optional<ListenBrainzError> error = written.errorAs<ListenBrainzError>();
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        // With one request at most, this also shows that no look-up follows a write that failed.
        QCOMPARE(f.server.requestCount(), requests);
        QVERIFY(f.publications.stored->isEmpty());
        // Without credentials there was nothing to keep, so the row has nothing to compare. The
        // row with a token but no user name also shows that the channel counts as configured by
        // its token alone.
        if (credentials != u"none") {
            QCOMPARE(f.channel.isConfigured(), keychainKept);
            QCOMPARE(f.keychain.string(u"userToken"_qs).has_value(), keychainKept);
        }
    }

    // The status makes no difference to the outcome, where the address leads does: a permanent and
    // a temporary move are both refused when they lead elsewhere.
    void aServerThatMoved_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("toAnotherServer");

        QTest::newRow("for good, elsewhere") << 301 << true;
        QTest::newRow("for now, elsewhere") << 307 << true;
        QTest::newRow("for good, on the same server") << 301 << false;
        QTest::newRow("found, on the same server") << 302 << false;
    }

    // On the same server the submission goes to the new path as it was; elsewhere the token
    // stays home, and the listen waits with the new address to take over.
    void aServerThatMoved()
    {
        QFETCH(int, status);
        QFETCH(bool, toAnotherServer);

        Fixture f;
        f.signIn();
        FakeHttpServer other;
        // Both cases use the same path on the target, so the server is the one thing that differs
        // between them.
        FakeHttpServer &target = toAnotherServer ? other : f.server;
        const QUrl moved = target.url("/lb/1/submit-listens");
        f.server.route("POST", "/1/submit-listens").answerByDefault(FakeAnswer::redirect(status, moved));
        // The target would accept the listen in either case. A request sent to the other server by
        // mistake would thus succeed and be counted, instead of passing unnoticed as a failed
        // connection.
        target.route("POST", "/lb/1/submit-listens").answerByDefault(FakeAnswer::json(R"({"status":"ok"})"));

        const Settled<void> written = f.run(f.channel.write(heardListen()));
        if (!toAnotherServer) {
            QVERIFY(written.succeeded());
            const QList<RecordedRequest> arrived = f.server.requestsTo("POST", "/lb/1/submit-listens");
            // Many HTTP clients turn a POST into a GET after a 301 or 302, which would lose the
            // listen. The lookup by method makes sure that it arrives as a POST.
            QCOMPARE(arrived.size(), 1);
            QCOMPARE(arrived.first().body, f.server.requests().first().body);
            QCOMPARE(arrived.first().header("Authorization"), QByteArray("Token tok"));
            return;
        }
        const std::optional<ListenBrainzError> error = written.errorAs<ListenBrainzError>();
        QVERIFY(error);
        // The failure must count as passing, so that the listen is kept for another attempt once
        // the address has been changed.
        QVERIFY(isTransientFailure(*error));
        QCOMPARE(error->message(),
            u"Network error: the server answers that it moved to "_qs + moved.toString()
                + u"; change the address in the channel's settings (127.0.0.1)"_qs);
        // Not even a request without the token may reach the other server.
        QCOMPARE(other.requestCount(), 0);
    }

    void unreadableKeyringIsAPassingFailure()
    {
        Fixture f;
        // A keychain without a store cannot be read, which is not the same as an empty one. The
        // empty one gives notAuthenticated, as in the failed writes above; this one must give a
        // keychain error that counts as passing, because the token may well be there once the
        // keyring can be read.
        const ListenBrainzChannel channel(f.id, u"ListenBrainz"_qs, {}, ChannelKeychain(f.id, nullptr),
            { ListenBrainzClient::over(f.api), f.publications.client(), f.clock });
        const Settled<void> written = f.run(writeAndFollowUp(channel, heardListen()));
        const std::optional<KeychainError> error = written.errorAs<KeychainError>();
        QVERIFY(error);
        QVERIFY(isTransientFailure(*error));
        // The credentials are read before anything is sent, so a keyring that fails costs no
        // request.
        QCOMPARE(f.server.requestCount(), 0);
    }

    // Now playing is more lenient than a write: without a token it succeeds quietly, where a write
    // fails with notAuthenticated.
    void nowPlaying_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("fails");

        QTest::newRow("without token nothing is sent") << false << 200 << 0 << false;
        QTest::newRow("sent") << true << 200 << 1 << false;
        // The failure reaches the caller, but the token stays, unlike after a write that was
        // answered with 401.
        QTest::newRow("401 passes on, keychain kept") << true << 401 << 1 << true;
    }

    void nowPlaying()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(int, requests);
        QFETCH(bool, fails);

        Fixture f;
        if (signedIn)
            f.signIn();
        f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::json(R"({"status":"ok"})", status));
        const Settled<void> done = f.run(f.channel.updateNowPlaying(heardListen()));
        QCOMPARE(bool(done.error), fails);
        QCOMPARE(f.server.requestCount(), requests);
        if (requests == 1) {
            const QJsonObject body = jsonObject(f.server.requests().first().body);
            QCOMPARE(body.value(u"listen_type"_qs).toString(), u"playing_now"_qs);
            // ListenBrainz expects no listened_at in a playing_now submission, so the key must be
            // absent altogether and not merely zero.
            QVERIFY(!body.value(u"payload"_qs).toArray().first().toObject().contains(u"listened_at"_qs));
        }
        if (signedIn)
            QVERIFY(f.channel.isConfigured());
    }

    // A like goes by the recording's MBID, else by the listen's MSID; one that names neither, or
    // lacks the token, fails (the user is told) instead of passing for done.
    void feedback_data()
    {
        // An empty body in a row means that no request may be sent; the failure column then says
        // which kind of error is expected.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<std::optional<QString>>("mbid");
        QTest::addColumn<std::optional<QString>>("msid");
        QTest::addColumn<bool>("like");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<std::optional<ListenBrainzError::Kind>>("failure");

        using M = std::optional<QString>;
        using F = std::optional<ListenBrainzError::Kind>;
        // Both IDs are known here and the body holds the MBID alone, so the MBID goes first and
        // the MSID is not sent along.
        QTest::newRow("like") << true << M(u"rec-1"_qs) << M(u"msid-1"_qs) << true
                              << QJsonObject { { u"recording_mbid"_qs, u"rec-1"_qs }, { u"score"_qs, 1 } } << F();
        // An unlike sends 0, which takes the feedback back. ListenBrainz reads -1 as a dislike, a
        // different statement.
        QTest::newRow("unlike") << true << M(u"rec-1"_qs) << M() << false
                                << QJsonObject { { u"recording_mbid"_qs, u"rec-1"_qs }, { u"score"_qs, 0 } } << F();
        QTest::newRow("no MBID: the listen's MSID")
            << true << M() << M(u"msid-1"_qs) << true
            << QJsonObject { { u"recording_msid"_qs, u"msid-1"_qs }, { u"score"_qs, 1 } } << F();
        QTest::newRow("no MBID: unlike by the MSID")
            << true << M() << M(u"msid-1"_qs) << false
            << QJsonObject { { u"recording_msid"_qs, u"msid-1"_qs }, { u"score"_qs, 0 } } << F();
        // The listen has neither an MBID nor a publication with an MSID, so there is nothing to
        // hang the feedback on and the channel gives up before sending.
        QTest::newRow("neither: not delivered yet")
            << true << M() << M() << true << QJsonObject() << F(ListenBrainzError::Kind::recordingUnknown);
        QTest::newRow("no token") << false << M(u"rec-1"_qs) << M() << true << QJsonObject()
                                  << F(ListenBrainzError::Kind::notAuthenticated);
    }

    void feedback()
    {
        QFETCH(bool, signedIn);
        QFETCH(std::optional<QString>, mbid);
        QFETCH(std::optional<QString>, msid);
        QFETCH(bool, like);
        QFETCH(QJsonObject, body);
        QFETCH(std::optional<ListenBrainzError::Kind>, failure);

        Fixture f;
        if (signedIn)
            f.signIn();
        f.server.route("POST", "/1/feedback/recording-feedback").answer(FakeAnswer::json(R"({"status":"ok"})"));
        // The enrichment is added even when the row has no MBID, so those rows also cover an
        // enrichment that names no recording.
        TrackWithContext context = withMBID(heardListen(), mbid);
        if (msid)
            context = withPublication(context, msid);
        const Settled<void> done = f.run(like ? f.channel.like(context) : f.channel.unlike(context));
        if (failure) {
            const std::optional<ListenBrainzError> error = done.errorAs<ListenBrainzError>();
            QVERIFY(error);
            QCOMPARE(error->kind(), *failure);
        } else {
            QVERIFY(done.succeeded());
        }
        // Counting the requests comes first: the body is read from the first one, which must
        // exist.
        if (body.isEmpty()) {
            QCOMPARE(f.server.requestCount(), 0);
        } else {
            QCOMPARE(f.server.requestCount(), 1);
            QCOMPARE(jsonObject(f.server.requests().first().body), body);
        }
    }

    // ListenBrainz's error body says why; that is what the user reads.
    void feedbackFailureSaysWhatListenBrainzSaid_data()
    {
        // The kind follows from the status and the message from the body, so each is checked on
        // its own.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<ListenBrainzError::Kind>("kind");

        using K = ListenBrainzError::Kind;
        // The message is built from the status and the "error" text; the "code" field of the body
        // is not needed for it.
        QTest::newRow("400") << 400 << QByteArray(R"({"code": 400, "error": "Invalid recording_mbid provided"})")
                             << u"ListenBrainz API error 400: Invalid recording_mbid provided"_qs << K::apiError;
        QTest::newRow("401") << 401 << QByteArray(R"({"code": 401, "error": "Invalid authorization token."})")
                             << u"ListenBrainz API error 401: Invalid authorization token."_qs << K::invalidToken;
        QTest::newRow("500") << 500 << QByteArray(R"({"code": 500, "error": "An unknown error occurred."})")
                             << u"ListenBrainz API error 500: An unknown error occurred."_qs << K::serviceOffline;
        // Without the service's words, what the status means.
        QTest::newRow("503 without a body")
            << 503 << QByteArray() << u"ListenBrainz service is temporarily offline"_qs << K::serviceOffline;
    }

    void feedbackFailureSaysWhatListenBrainzSaid()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        QFETCH(ListenBrainzError::Kind, kind);

        Fixture f;
        f.signIn();
        // An empty answer column stands for a response with no body at all, which leads to the
        // general message for the status.
        f.server.route("POST", "/1/feedback/recording-feedback")
            .answerByDefault(answer.isEmpty() ? FakeAnswer::withStatus(status) : FakeAnswer::json(answer, status));
        const Settled<void> done = f.run(f.channel.like(withMBID(heardListen(), u"rec-1"_qs)));
        const std::optional<ListenBrainzError> error = done.errorAs<ListenBrainzError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
        QCOMPARE(error->message(), message);
    }

    void deleteNeedsTokenAndAnMSID_data()
    {
        // The entry column is the state of the listen's outbox entry, and ingested tells whether
        // the server shows the listen. The lookUps column counts the look-up requests, and deleted
        // is the MSID the delete must carry, or none when no delete may be sent.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("published");
        QTest::addColumn<std::optional<QString>>("msid");
        QTest::addColumn<std::optional<OutboxStatus>>("entry");
        QTest::addColumn<bool>("ingested");
        QTest::addColumn<int>("lookUps");
        QTest::addColumn<std::optional<QString>>("deleted");

        QTest::addColumn<bool>("fails");

        using M = std::optional<QString>;
        using E = std::optional<OutboxStatus>;
        // ListenBrainz keeps a listen it took and the program cannot name: that fails, so that the
        // user is told; one it never took leaves nothing to delete.
        QTest::newRow("no token") << false << true << M(u"m"_qs) << E() << true << 0 << M() << true;
        // No token is needed when there is nothing to delete: the listen has neither a publication
        // nor an outbox entry, so the removal succeeds.
        QTest::newRow("no token, never delivered") << false << false << M() << E() << true << 0 << M() << false;
        // A failed entry does not count as delivered. The server would show a matching listen, yet
        // no look-up is made and nothing is deleted.
        QTest::newRow("never delivered") << true << false << M() << E(OutboxStatus::failed) << true << 0 << M()
                                         << false;
        // The stored MSID is enough, so no look-up is made. The server would have answered
        // "found", and the "m" in the delete proves which of the two was used.
        QTest::newRow("stored MSID") << true << true << M(u"m"_qs) << E() << true << 0 << M(u"m"_qs) << false;
        QTest::newRow("publication without MSID") << true << true << M() << E() << true << 1 << M(u"found"_qs) << false;
        // The completed entry is proof of the delivery although no publication was kept, as after
        // a crash between the write and its follow-up.
        QTest::newRow("delivered, publication never stored")
            << true << false << M() << E(OutboxStatus::completed) << true << 1 << M(u"found"_qs) << false;
        // Four look-ups are the first attempt and one more after each of the waits of 1, 2 and 4
        // seconds. As the listen is known to be delivered, finding nothing is a failure here.
        QTest::newRow("look-up still finds nothing") << true << true << M() << E() << false << 4 << M() << true;
    }

    // A look-up that found nothing, or that a crash cut short, is made again for the delete.
    void deleteNeedsTokenAndAnMSID()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, published);
        QFETCH(std::optional<QString>, msid);
        QFETCH(std::optional<OutboxStatus>, entry);
        QFETCH(bool, ingested);
        QFETCH(int, lookUps);
        QFETCH(std::optional<QString>, deleted);
        QFETCH(bool, fails);

        Fixture f;
        if (signedIn)
            f.signIn();
        f.server.route("GET", "/1/user/rob/listens")
            .answerByDefault(FakeAnswer::json(
                listensAnswer(ingested ? QList<ListenInfo> { { kHeardAt, u"found"_qs, u"Title"_qs, u"Artist"_qs } }
                                       : QList<ListenInfo>())));
        f.server.route("POST", "/1/delete-listen").answer(FakeAnswer::json(R"({"status":"ok"})"));
        // The msid column has an effect in published rows alone; the other rows get a context
        // without any publication.
        TrackWithContext context = published ? withPublication(heardListen(), msid) : heardListen();
        if (entry) {
            ChannelOutbox outboxEntry;
            outboxEntry.channelID = f.id;
            outboxEntry.status = *entry;
            context.outboxEntries.append(outboxEntry);
        }

        const Settled<void> removed = f.run(f.channel.remove(context));
        // The cast to the channel's own error type gives nothing for other errors, so the check on
        // success further down catches those.
        QCOMPARE(bool(removed.errorAs<ListenBrainzError>()), fails);
        // What is missing is said: the token, or the listen's MSID (a delete needs no recording).
        if (fails) {
            const QString reason = removed.errorAs<ListenBrainzError>()->message();
            // A signed-in row that fails lacks the MSID, and the other failing row lacks the
            // token.
            const QString missing = signedIn ? u"MSID"_qs : u"Not authenticated"_qs;
            QVERIFY2(reason.contains(missing) && !reason.contains(u"MusicBrainz recording"_qs), qPrintable(reason));
        }
        QCOMPARE(removed.succeeded(), !fails);
        QCOMPARE(f.server.requestsTo("GET", "/1/user/rob/listens").size(), lookUps);
        const QList<RecordedRequest> deletions = f.server.requestsTo("POST", "/1/delete-listen");
        QCOMPARE(deletions.size(), deleted ? 1 : 0);
        if (deleted)
            QCOMPARE(jsonObject(deletions.first().body).value(u"recording_msid"_qs).toString(), *deleted);
        // Removing stores nothing, not even an MSID that it has just looked up.
        QVERIFY(f.publications.stored->isEmpty());
    }

    // The seconds are counted from the moment the listen was recognised, and the rows lie on both
    // sides of the publish delay of 300 seconds.
    void manualScrobbleAvailability_data()
    {
        QTest::addColumn<std::optional<OutboxStatus>>("outbox");
        QTest::addColumn<bool>("published");
        QTest::addColumn<qint64>("secondsAfter");
        QTest::addColumn<bool>("available");

        using O = std::optional<OutboxStatus>;
        // A failed delivery may be repeated by hand once the delay has passed, and exactly 300
        // seconds is enough.
        QTest::newRow("failed entry, delay passed") << O(OutboxStatus::failed) << false << qint64(300) << true;
        QTest::newRow("completed entry, delay passed") << O(OutboxStatus::completed) << false << qint64(301) << true;
        // The automatic delivery is still under way for a pending or in-flight entry. The action
        // stays away even after 1000 seconds, since a scrobble by hand could submit the listen
        // twice.
        QTest::newRow("pending entry") << O(OutboxStatus::pending) << false << qint64(1000) << false;
        QTest::newRow("in flight entry") << O(OutboxStatus::inFlight) << false << qint64(1000) << false;
        QTest::newRow("no entry, exactly at the delay") << O() << false << qint64(300) << true;
        // One second short of the delay: at 299 the listen may still be waiting for its automatic
        // delivery.
        QTest::newRow("no entry, just before the delay") << O() << false << qint64(299) << false;
        // A publication rules the action out, even one without an MSID and long after the delay.
        QTest::newRow("published") << O() << true << qint64(1000) << false;
    }

    void manualScrobbleAvailability()
    {
        QFETCH(std::optional<OutboxStatus>, outbox);
        QFETCH(bool, published);
        QFETCH(qint64, secondsAfter);
        QFETCH(bool, available);

        TrackWithContext context = published ? withPublication(heardListen(), std::nullopt) : heardListen();
        if (outbox) {
            ChannelOutbox entry;
            entry.channelID = ChannelInstanceID(u"listenbrainz"_qs);
            entry.status = *outbox;
            context.outboxEntries.append(entry);
        }
        // Nothing is written to these settings, so the publish delay keeps its default, on which
        // the 299 and 300 rows depend.
        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        const QDateTime now = context.listen.recognizedAt.addSecs(secondsAfter);
        // The scrobble itself does nothing, because the test asks just for the availability. The
        // constant date fixes the age of the listen, so the rows at the edge do not depend on how
        // long the test takes.
        const ChannelTrackAction action = ManualScrobbleAction::make(
            ChannelType::listenbrainz, [](TrackWithContext) -> QCoro::Task<void> { co_return; }, settings.get(),
            DateGenerator::constant(now));
        QCOMPARE(action.isAvailable(context), available);
        QCOMPARE(action.id, u"scrobble"_qs);
        QCOMPARE(action.systemImage, std::optional<QString>(u"arrow.up.circle"_qs));
    }

    // The rows cover both ways to a page, the recording's and the search's, since each builds its
    // address from the configured site.
    void openOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<std::optional<QString>>("mbid");
        QTest::newRow("recording page on a file site") << u"file:///tmp/site"_qs << std::optional<QString>(u"rec-1"_qs);
        QTest::newRow("search page on a file site") << u"file:///tmp/site"_qs << std::optional<QString>();
        QTest::newRow("recording page on an ftp site")
            << u"ftp://listenbrainz.org"_qs << std::optional<QString>(u"rec-1"_qs);
        QTest::newRow("search page on a javascript site") << u"javascript:alert(1)"_qs << std::optional<QString>();
        // Without the two slashes the name is parsed as a path and the host stays empty. A check
        // of the scheme alone would let this address through.
        QTest::newRow("recording page on a web site without a host")
            << u"https:listenbrainz.org"_qs << std::optional<QString>(u"rec-1"_qs);
    }

    void openOpensOnlyWebAddresses()
    {
        QFETCH(QString, site);
        QFETCH(std::optional<QString>, mbid);
        QList<QUrl> openedURLs;
        DependencyScope scope;
        // The opener writes into the local list by reference. The list is declared before the
        // scope and so outlives it.
        scope.set<OpenURLClient>({ .open = [&](QUrl url) {
            openedURLs.append(url);
            return true;
        } });
        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        // The site has to be set before trackActions is called, because the address is read while
        // the actions are built and not when one is performed.
        settings->setValue(ListenBrainzHosts::siteURL(), site);
        // The kind is gone at the end of this statement. The open action can still be used, as it
        // holds its own copies of the site and the opener.
        const ChannelTrackAction open = ListenBrainzChannelKind(settings.get()).trackActions().at(0);
        QCOMPARE(open.id, u"open"_qs);
        waitForTask(open.perform(withMBID(listenAt(aLateInTheSecondDate(), u"A"_qs, u"T"_qs), mbid)));
        // The task finishes normally and nothing was opened: an unsuitable address is passed over
        // without an error.
        QCOMPARE(openedURLs, QList<QUrl>());
    }

    void trackActionsLinkTheRecordingOrTheSearch_data()
    {
        QTest::addColumn<std::optional<QString>>("mbid");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("copyOffered");

        QTest::newRow("recording page") << std::optional<QString>(u"rec-1"_qs) << u"Show track on ListenBrainz"_qs
                                        << u"https://listenbrainz.org/recording/rec-1"_qs << true;
        // In the query & becomes %26 and + becomes %2B. Left as they are, the & would end the
        // search term early and the + could be read as a blank.
        QTest::newRow("search page")
            << std::optional<QString>() << u"Find track on ListenBrainz"_qs
            << u"https://listenbrainz.org/search/?search_term=A%20%26%20B%20%22T%2B1%22&search_type=track"_qs << false;
    }

    void trackActionsLinkTheRecordingOrTheSearch()
    {
        QFETCH(std::optional<QString>, mbid);
        QFETCH(QString, label);
        QFETCH(QString, opened);
        QFETCH(bool, copyOffered);

        QList<QUrl> openedURLs;
        QStringList copied;
        DependencyScope scope;
        scope.set<OpenURLClient>({ .open = [&](QUrl url) {
            openedURLs.append(url);
            return true;
        } });
        scope.set<PasteboardClient>({ .setString = [&](QString text) { copied.append(text); } });
        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        const ListenBrainzChannelKind kind(settings.get());
        // Both clients are looked up during this call, so the scope had to be filled before it.
        const QList<ChannelTrackAction> actions = kind.trackActions();
        // The actions are picked by position from here on, so their number and order are checked
        // first.
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions.at(0).id, u"open"_qs);
        QCOMPARE(actions.at(1).id, u"copyLink"_qs);
        QCOMPARE(actions.at(2).id, u"scrobble"_qs);

        TrackWithContext context = listenAt(aLateInTheSecondDate(), u"A & B"_qs, u"T+1"_qs);
        if (mbid)
            context = withMBID(context, mbid);
        QCOMPARE(waitForTask(actions.at(0).label(context)), label);
        waitForTask(actions.at(0).perform(context));
        QCOMPARE(openedURLs.size(), 1);
        // The fully encoded form is compared because the default one decodes some escapes, such as
        // %20, and would hide an encoding mistake.
        QCOMPARE(openedURLs.first().toString(QUrl::FullyEncoded), opened);

        QCOMPARE(actions.at(1).isAvailable(context), copyOffered);
        // The sub-actions are performed even when copying is not offered, to show that without a
        // recording page they leave the pasteboard alone.
        for (const ChannelTrackSubAction &sub : actions.at(1).subActions)
            waitForTask(sub.perform(context));
        if (copyOffered) {
            // The plain address is copied first, then the Markdown link with artist and title as
            // its text; the order is that of the sub-actions.
            QCOMPARE(copied, (QStringList { opened, u"[A & B - T+1](https://listenbrainz.org/recording/rec-1)"_qs }));
        } else {
            QVERIFY(copied.isEmpty());
        }
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the moc output has
// to be included after it for the slots to be found.
TUNESTEAD_TEST(ListenBrainzChannelTest)
#include "listen_brainz_channel_test.moc"
