// Publishing to ListenBrainz over a link that loses answers: the real outbox, the real channel
// and the HTTP stack, against a fake ListenBrainz on 127.0.0.1 that keeps what it takes.

#include "app/channels/listenbrainz/listen_brainz_channel.h"
#include "app/channels/publishing_test_support.h"
#include "app/channels/web_service/web_service_test_support.h"
#include "app/persistence/services/persistence_fixture.h"
#include "kit/events/notification_center.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QJsonArray>
#include <QTest>

#include <deque>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;

namespace {

// ListenBrainz as the service behaves: a submission is taken as soon as it has arrived, whatever
// becomes of the answer, and the user's listens are served back between the exclusive bounds
// "min_ts" and "max_ts".
class FakeListenBrainz
{
public:
    // The routes capture this and read the members below at request time, so the object has to
    // stay at one address while its server can be asked. The test holds it through a unique_ptr
    // for its whole run.
    FakeListenBrainz()
    {
        m_server.route("POST", "/1/submit-listens").handle([this](const RecordedRequest &request) {
            // Just the first entry of "payload" is read, so a body with several listens would
            // still add one to the list.
            const QJsonObject listen = QJsonDocument::fromJson(request.body)
                                           .object()
                                           .value(u"payload"_qs)
                                           .toArray()
                                           .first()
                                           .toObject();
            FakeAnswer answer = FakeAnswer::json(R"({"status":"ok"})");
            bool takes = true;
            // Scripted answers are used up in order, one for each submission. Once they have run
            // out, a submission is taken and answered "ok", which is what a second delivery
            // attempt meets in this test.
            if (!m_answers.empty()) {
                std::tie(answer, takes) = m_answers.front();
                m_answers.pop_front();
            }
            // The listen is stored before the answer is handed back. An answer that is then
            // dropped or stalled therefore leaves the listen taken, while takes == false leaves no
            // trace of it.
            if (takes) {
                const QJsonObject metadata = listen.value(u"track_metadata"_qs).toObject();
                // Listens are appended without looking for an equal one, so a double submission
                // shows up as a count of 2 in taken(). The identifiers follow the list's length:
                // the first listen gets "msid-1", the second "msid-2".
                m_taken.append({ listen.value(u"listened_at"_qs).toInteger(),
                    u"msid-%1"_qs.arg(m_taken.size() + 1), metadata.value(u"track_name"_qs).toString(),
                    metadata.value(u"artist_name"_qs).toString() });
            }
            return answer;
        });
        m_server.route("GET", "/1/user/rob/listens").handle([this](const RecordedRequest &request) {
            const QUrlQuery query = request.queryItems();
            // A bound that is missing or not a number reads as 0. A query without "max_ts" thus
            // gets no listen with a positive time.
            const qint64 after = query.queryItemValue(u"min_ts"_qs).toLongLong();
            const qint64 before = query.queryItemValue(u"max_ts"_qs).toLongLong();
            QJsonArray listens;
            for (const ListenInfo &listen : std::as_const(m_taken)) {
                // Both bounds are exclusive: a listen at 1000 is found with 999 and 1001, but not
                // with 1000 and 1001.
                if (listen.listenedAt <= after || listen.listenedAt >= before)
                    continue;
                listens.append(QJsonObject { { u"listened_at"_qs, listen.listenedAt },
                    { u"recording_msid"_qs, listen.recordingMSID }, { u"user_name"_qs, u"rob"_qs },
                    { u"track_metadata"_qs,
                        QJsonObject { { u"track_name"_qs, listen.trackName },
                            { u"artist_name"_qs, listen.artistName },
                            { u"additional_info"_qs, QJsonObject { { u"recording_msid"_qs, listen.recordingMSID } } } } } });
            }
            const QJsonObject payload { { u"count"_qs, listens.size() }, { u"listens"_qs, listens },
                { u"user_id"_qs, u"rob"_qs } };
            return FakeAnswer::json(QJsonDocument(QJsonObject { { u"payload"_qs, payload } }).toJson(QJsonDocument::Compact));
        });
    }

    /// The answer to the next submission, and whether the service takes the listen with it.
    void answerNextSubmission(FakeAnswer answer, bool takes) { m_answers.emplace_back(std::move(answer), takes); }
    /// Listens taken with this time.
    int taken(qint64 listenedAt) const
    {
        // A result of 0 means the listen was lost, and 2 or more means it was delivered twice.
        return int(std::count_if(m_taken.cbegin(), m_taken.cend(),
            [listenedAt](const ListenInfo &listen) { return listen.listenedAt == listenedAt; }));
    }
    // Counts the requests that arrived, whether or not the listen was taken with them.
    int submissions() const { return int(m_server.requestsTo("POST", "/1/submit-listens").size()); }
    FakeHttpServer &server() { return m_server; }

private:
    FakeHttpServer m_server;
    QList<ListenInfo> m_taken;
    std::deque<std::pair<FakeAnswer, bool>> m_answers;
};

} // namespace

// Qt Test calls init() and cleanup() around every data row, so each row has its own store, clock,
// fake service and outbox.
class ListenBrainzDeliveryTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PersistenceFixture> m_store;
    // Shared by the API, the channel and the publishing service, so one advance() moves the time
    // of all three. The store keeps a separate time of its own, which nextPass() moves as well.
    std::shared_ptr<TestClock> m_clock;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<Settings> m_sharedKeys;
    std::unique_ptr<NotificationCenter> m_center;
    std::shared_ptr<MemoryKeychainStore> m_keychain;
    std::unique_ptr<FakeListenBrainz> m_listenBrainz;
    std::shared_ptr<ListenBrainzAPI> m_api;
    ChannelPointer m_channel;
    std::shared_ptr<PublishingService> m_service;

    // Built from the members at each call. A service made by restart() therefore gets the same
    // store, and with it the outbox its predecessor left.
    PublishingEnvironment environment()
    {
        return publishingTo(m_channel, *m_store, m_clock, m_settings.get(), m_sharedKeys.get(), m_center.get(),
            m_keychain);
    }

    // Reads the outbox row directly from the database. A listen without a row gives an empty
    // string, and just the first row is looked at, which is enough here because the listen is
    // queued for one channel.
    QString status(const QUuid &listenID)
    {
        return m_store->read([listenID](SQLite::Database &db) {
            SQLite::Statement statement(db, "SELECT status FROM channel_outbox WHERE listen_id = ?");
            records::bindAll(statement, { listenID });
            return statement.executeStep() ? QString::fromStdString(statement.getColumn(0).getString()) : QString();
        });
    }

    // Moves both clocks on by a polling interval and waits for the pass that begins; the waits
    // of a look-up for a listen not taken in yet (seconds) pass as they come.
    bool nextPass()
    {
        // The count is taken before the clocks move; read afterwards, it could already include the
        // pass being waited for.
        const int passes = m_service->completedPasses();
        m_store->setNow(m_store->now().addSecs(60));
        m_clock->advance(PublishingService::pollingInterval);
        return QTest::qWaitFor(
            [&] {
                // This runs again and again while the event loop turns. A deadline no further off
                // than the last look-up wait is jumped to at once; a later one is left alone, so
                // the jumps do not run through longer waits.
                const std::optional<Duration> next = m_clock->nextDeadline();
                if (next && *next - m_clock->now() <= ListenBrainzChannel::msidLookupBackOff().last())
                    m_clock->advance(*next - m_clock->now());
                return m_service->completedPasses() > passes;
            },
            10000);
    }

    void restart()
    {
        // Stands in for the end of the program: the old service stops, its grace period passes on
        // the test clock, and a new one starts on the same store. The channel and the API object
        // are kept, so what the new service knows of the delivery comes from them and the store.
        m_service->stop();
        m_clock->advance(PublishingService::stopGrace);
        m_service = std::make_shared<PublishingService>(environment());
        m_service->start();
    }

private Q_SLOTS:
    void init()
    {
        m_store = std::make_unique<PersistenceFixture>();
        m_clock = std::make_shared<TestClock>();
        m_settings = Settings::createInMemory();
        m_sharedKeys = Settings::createInMemory();
        m_center = std::make_unique<NotificationCenter>();
        m_keychain = std::make_shared<MemoryKeychainStore>();
        // Has to exist before the API, which takes its base URL from the running fake server.
        m_listenBrainz = std::make_unique<FakeListenBrainz>();
        m_api = std::make_shared<ListenBrainzAPI>(
            m_listenBrainz->server().baseUrl().toString(), m_clock, nullptr, [] { return 0.0; });
        const ChannelInstanceID id(u"listenbrainz"_qs);
        const ChannelKeychain keychain(id, m_keychain);
        // The user name must be "rob", because the fake serves listens at "/1/user/rob/listens"
        // alone. The entries are stored under the service name of the same keychain object the
        // channel receives.
        storeEntries(*m_keychain, keychain.service(), { { u"userToken"_qs, u"tok"_qs }, { u"username"_qs, u"rob"_qs } });
        m_channel = std::make_shared<ListenBrainzChannel>(id, u"ListenBrainz"_qs, TextMap {}, keychain,
            ListenBrainzChannel::Dependencies {
                ListenBrainzClient::over(m_api), ChannelPublicationPersistence::live(m_store->context), m_clock });
        m_service = std::make_shared<PublishingService>(environment());
    }

    void cleanup()
    {
        // The stop's grace period has to be passed by hand, since the test clock does not move by
        // itself. Posted work is drained last, so that it does not run into the next row.
        m_service->stop();
        m_clock->advance(PublishingService::stopGrace);
        TestClock::drainPostedWork();
    }

    // However the answer to the submission is lost, the listen reaches ListenBrainz once, also
    // when the program ends after the loss and the next run delivers it.
    void aListenWhoseAnswerIsLostReachesListenBrainzOnce_data()
    {
        QTest::addColumn<FakeAnswer>("lost");
        QTest::addColumn<bool>("takes");
        QTest::addColumn<bool>("restarts");
        // The answer starts and then holds after one byte of its body, so the client has seen part
        // of an answer but never its end.
        FakeAnswer trickling = FakeAnswer::json(R"({"status":"ok"})");
        trickling.holdAfterBodyBytes = 1;
        QTest::newRow("never answered") << FakeAnswer::stalled() << true << false;
        QTest::newRow("answer stalls after a byte") << trickling << true << false;
        QTest::newRow("dropped mid-answer") << FakeAnswer::droppedMidAnswer(R"({"status":"ok"})") << true << false;
        QTest::newRow("link cut after the listen was taken") << FakeAnswer::dropped() << true << false;
        // The row that restarts the service: the new one finds a pending listen that ListenBrainz
        // already has.
        QTest::newRow("taken, then the program ended") << FakeAnswer::dropped() << true << true;
        // The one row in which the listen is not taken, so here a second submission is right and
        // expected.
        QTest::newRow("link cut before the listen was taken") << FakeAnswer::dropped() << false << false;
    }

    void aListenWhoseAnswerIsLostReachesListenBrainzOnce()
    {
        QFETCH(FakeAnswer, lost);
        QFETCH(bool, takes);
        QFETCH(bool, restarts);
        const Track track = m_store->addTrack(u"Song"_qs, u"Band"_qs);
        const ListenEvent listen = m_store->addListen(track, m_store->now().addSecs(-600));
        const qint64 listenedAt = listen.recognizedAt.toSecsSinceEpoch();
        // Queued before the service starts, so that its first pass finds the listen.
        waitForTask(OutboxPersistence::live(m_store->context).enqueueForInstances(listen.id, { m_channel->instanceID() }));
        m_listenBrainz->answerNextSubmission(lost, takes);

        m_service->start();
        // The clock may move on only after the submission has reached the fake; otherwise the time
        // limit could end a request that had not yet arrived.
        QTRY_COMPARE(m_listenBrainz->submissions(), 1);
        // An answer that does not come ends with the request's own time limit.
        m_clock->advance(20s);
        QTRY_COMPARE(m_service->completedPasses(), 1);
        // A lost answer leaves the delivery open: the row is neither completed nor given up.
        QCOMPARE(status(listen.id), u"pending"_qs);
        if (restarts)
            restart();

        // Delivery may take several passes, but five without completion fail the checks below.
        for (int pass = 0; pass < 5 && status(listen.id) != u"completed"; ++pass)
            QVERIFY(nextPass());
        QCOMPARE(status(listen.id), u"completed"_qs);
        QCOMPARE(m_listenBrainz->taken(listenedAt), 1);
        // A listen that was taken must be recognised by looking it up, which keeps the count at 1.
        // One that was not taken needs a second submission, which the fake takes by default,
        // giving 2.
        QCOMPARE(m_listenBrainz->submissions(), takes ? 1 : 2);
    }
};

TUNESTEAD_TEST(ListenBrainzDeliveryTest)
#include "listen_brainz_delivery_test.moc"
