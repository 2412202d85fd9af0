#pragma once

// Test support for the ListenBrainz-style clients and channels: running a task to its end on
// a TestClock, listens to publish, an API on a fake server, and instances with servers of their own.

#include "app/channels/channel_keychain.h"
#include "app/channels/channel_registry.h"
#include "app/channels/output_channel.h"
#include "app/persistence/database/track_with_context.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "basics/error_tracking/error_tracking_client.h"
#include "kit/async/clock.h"
#include "kit/keychain/memory_keychain_store.h"
#include "testing/fake_http_server.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QThreadPool>
#include <QTest>
#include <QUuid>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tunestead::testing {

template<typename T> struct Settled
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;
    /// The waits on the clock that the run went through (retry back-offs, rate-limit waits, ...).
    QList<Duration> waits;

    /// The error when it is an `E`.
    template<typename E> std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &failure) {
            return failure;
        } catch (...) {
        }
        return std::nullopt;
    }
    bool succeeded() const { return done && !error; }
};

namespace web_service_detail {
template<typename T> QCoro::Task<void> settleInto(QCoro::Task<T> task, std::shared_ptr<Settled<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            auto value = co_await std::move(task);
            state->value = std::move(value);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

/// Advances `clock` whenever its one sleeper is not a request's `requestTimeout`, until `state` is done.
template<typename T> void driveClock(Settled<T> &settled, TestClock &clock, Duration requestTimeout)
{
    Settled<T> *state = &settled;
    const auto onlySleeping = [&] {
        return clock.sleeperCount() == 1 && *clock.nextDeadline() - clock.now() != requestTimeout
            && QThreadPool::globalInstance()->activeThreadCount() == 0;
    };
    while (!state->done && state->waits.size() < 50) {
        const bool moved = QTest::qWaitFor([&] { return state->done || onlySleeping(); }, 10000);
        if (!moved || state->done)
            break;
        // What finished on the pool has posted its result: let it resume before judging again.
        TestClock::drainPostedWork();
        if (state->done)
            break;
        if (!onlySleeping())
            continue;
        const Duration wait = *clock.nextDeadline() - clock.now();
        state->waits.append(wait);
        clock.advance(wait);
    }
    TestClock::drainPostedWork();
}

} // namespace web_service_detail

/// Runs `task` to its end. Whenever the task sleeps on `clock` (the one sleeper there is not a
/// request's `requestTimeout`) and no work runs on the thread pool, the clock is advanced to the
/// sleeper's deadline: a deadline raced against off-thread work (the link-card parse) must not
/// fire while that work is still running. Real waiting is only for I/O with the local fake
/// server and for that work.
template<typename T>
Settled<T> runOnClock(QCoro::Task<T> task, TestClock &clock, Duration requestTimeout = std::chrono::seconds(20))
{
    auto state = std::make_shared<Settled<T>>();
    QCoro::Task<void> runner = web_service_detail::settleInto(std::move(task), state);
    web_service_detail::driveClock(*state, clock, requestTimeout);
    return std::move(*state);
}

/// `runOnClock` for a run whose request the server takes without answering in time: once
/// `taken` holds, the request's own time limit passes too, as it would with real time.
template<typename T>
Settled<T> runPastALostAnswer(QCoro::Task<T> task, TestClock &clock, const std::function<bool()> &taken)
{
    auto state = std::make_shared<Settled<T>>();
    QCoro::Task<void> runner = web_service_detail::settleInto(std::move(task), state);
    if (QTest::qWaitFor([&] { return state->done || taken(); }, 10000))
        web_service_detail::driveClock(*state, clock, Duration(-1));
    return std::move(*state);
}

/// A delivery as publishing makes it: the write and, once it succeeded, its follow-up. The test
/// keeps the channel alive.
inline QCoro::Task<void> writeAndFollowUp(const OutputChannel &channel, TrackWithContext context)
{
    return tunestead::writeAndFollowUp(ChannelPointer(ChannelPointer(), &channel), std::move(context));
}

/// A listen of "Artist" - "Title" heard at `recognizedAt`.
inline TrackWithContext listenAt(const QDateTime &recognizedAt, const QString &artist = QStringLiteral("Artist"),
    const QString &title = QStringLiteral("Title"))
{
    TrackWithContext context;
    context.track.id = QUuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    context.track.artist = artist;
    context.track.title = title;
    context.track.firstHeardAt = recognizedAt;
    context.listen.id = QUuid(QStringLiteral("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}"));
    context.listen.trackID = context.track.id;
    context.listen.recognizedAt = recognizedAt;
    return context;
}

/// 2024-05-01 12:00:00.900 UTC: 0.9 seconds after the whole second 1714564800.
inline QDateTime aLateInTheSecondDate()
{
    return QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1714564800900), Qt::UTC);
}

/// A listen of "Artist" - "Title" heard at `aLateInTheSecondDate()`.
inline TrackWithContext heardListen()
{
    return listenAt(aLateInTheSecondDate());
}

/// A publication store that records what channels store, and fails when told to.
struct PublicationRecorder
{
    struct Stored
    {
        QUuid listenID;
        ChannelInstanceID instanceID;
        std::optional<QString> externalID;
        std::optional<QString> externalMetadata;
    };

    std::shared_ptr<QList<Stored>> stored = std::make_shared<QList<Stored>>();
    std::shared_ptr<bool> fails = std::make_shared<bool>(false);

    ChannelPublicationPersistence client() const
    {
        ChannelPublicationPersistence persistence;
        persistence.store = [stored = stored, fails = fails](QUuid listenID, ChannelInstanceID instanceID,
                                std::optional<QString> externalID, std::optional<QString> metadata) {
            return record(
                stored, fails, { listenID, std::move(instanceID), std::move(externalID), std::move(metadata) });
        };
        return persistence;
    }

private:
    static QCoro::Task<void> record(std::shared_ptr<QList<Stored>> stored, std::shared_ptr<bool> fails, Stored entry)
    {
        if (*fails)
            throw std::runtime_error("disk I/O error");
        stored->append(std::move(entry));
        co_return;
    }
};

/// Writes keychain entries at once (the memory store answers without waiting).
inline void storeEntries(
    KeychainStore &store, const QString &service, const QList<std::pair<QString, QString>> &entries)
{
    for (const auto &[key, value] : entries) {
        QCoro::Task<void> write = store.set(service, key, value);
        QCoro::waitFor(write);
    }
}

/// Error tracking that is on and keeps the context map of every error it is handed.
class RecordedErrorTracking : public ErrorEventTransport
{
public:
    void send(const SentryDSN &, const ErrorEvent &event) override
    {
        QMutexLocker lock(&m_mutex);
        m_metadata.append(event.payload.value(QStringLiteral("contexts"))
                              .toObject()
                              .value(QStringLiteral("Custom Metadata"))
                              .toObject()
                              .toVariantMap());
    }
    QList<QVariantMap> metadata() const
    {
        QMutexLocker lock(&m_mutex);
        return m_metadata;
    }

    /// A client that sends to this transport.
    static std::pair<std::shared_ptr<ErrorTrackingClient>, std::shared_ptr<RecordedErrorTracking>> make()
    {
        auto transport = std::make_shared<RecordedErrorTracking>();
        ErrorTrackingOptions options;
        options.dsn = QStringLiteral("https://0123abcd@errors.example.org/42");
        return { std::make_shared<ErrorTrackingClient>(options, transport), transport };
    }

private:
    mutable QMutex m_mutex;
    QList<QVariantMap> m_metadata;
};

inline QJsonObject jsonObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

/// A web-service API (`API(baseURL, clock, gate, jitter)`) on a fake server and a test clock,
/// without jitter. `baseSuffix` goes after the server's address ("/" for a base that ends in one).
template<typename API> struct APIFixture
{
    explicit APIFixture(const QString &baseSuffix = {})
        : api(server.baseUrl().toString() + baseSuffix, clock, {}, [] { return 0.0; })
    {
    }

    template<typename T> Settled<T> run(QCoro::Task<T> task) { return runOnClock(std::move(task), *clock); }

    FakeHttpServer server;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    API api;
};

/// The 2xx answers a ListenBrainz-style submission can get, as the rows of a `_data()` table for
/// `checkSubmissionAnswer`: the status, the body, whether the listen counts as delivered, and the
/// summary an unexpected answer is logged with.
inline void addSubmissionAnswerRows()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("unexpected");

    QTest::newRow("204 empty") << 204 << QByteArray() << true << QString();
    QTest::newRow("200 status ok") << 200 << QByteArray(R"({"status":"ok"})") << true << QString();
    // The server took the listen: sending it again would make a double.
    QTest::newRow("200 empty") << 200 << QByteArray() << true << QStringLiteral("status 200, no body");
    QTest::newRow("200 other status") << 200 << QByteArray(R"({"status":"queued"})") << true
                                      << QStringLiteral("status 200, 19 bytes of application/json");
    QTest::newRow("200 status not text") << 200 << QByteArray(R"({"status":true})") << true
                                         << QStringLiteral("status 200, 15 bytes of application/json");
    QTest::newRow("200 JSON array") << 200 << QByteArray("[]") << true
                                    << QStringLiteral("status 200, 2 bytes of application/json");
    QTest::newRow("200 only a line break")
        << 200 << QByteArray("\n") << true << QStringLiteral("status 200, 1 bytes of application/json");
    QTest::newRow("200 status error") << 200 << QByteArray(R"({"status":"error"})") << false << QString();
    QTest::newRow("200 with an error") << 200
                                       << QByteArray(R"({"code":400,"error":"Invalid JSON document submitted."})")
                                       << false << QString();
}

/// 2xx answers that are no JSON at all, as a server's web app, a proxy or another program on a
/// mistyped address gives them, as the rows of a `_data()` table: the status, the body, its media
/// type and the summary of the answer that the failure is logged with.
inline void addWebPageAnswerRows()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("summary");

    QTest::newRow("the server's web app")
        << 200
        << QByteArray("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>ListenBrainz</title>"
                      "</head><body><div id=\"react-container\"></div></body></html>\n")
        << QByteArray("text/html; charset=utf-8") << QStringLiteral("status 200, 147 bytes of text/html");
    QTest::newRow("a proxy's page") << 200
                                    << QByteArray(
                                           "<html>\r\n<head><title>Welcome to nginx!</title></head>\r\n<body>\r\n"
                                           "<h1>Welcome to nginx!</h1>\r\n</body>\r\n</html>\r\n")
                                    << QByteArray("text/html") << QStringLiteral("status 200, 109 bytes of text/html");
    QTest::newRow("plain text") << 200 << QByteArray("OK") << QByteArray("text/plain; charset=utf-8")
                                << QStringLiteral("status 200, 2 bytes of text/plain");
    QTest::newRow("202 page said to be JSON") << 202 << QByteArray("<html>ok</html>") << QByteArray("application/json")
                                              << QStringLiteral("status 202, 15 bytes of application/json");
}

/// What the user reads when the address answered with a web page.
inline QString webPageMessage()
{
    return QStringLiteral("The address answered with a web page, not the service's API. Check the server address.");
}

/// Checks an outcome of a row of `addWebPageAnswerRows()`: the listen is not delivered, the
/// failure counts as an attempt, and `failureLine` (the log line's start, before the error) is
/// logged with the answer's summary.
template<typename Error>
void checkWebPageFailure(
    const Settled<void> &outcome, const DiagnosticsLogCapture &diagnostics, const QString &failureLine)
{
    QFETCH(QString, summary);
    const std::optional<Error> error = outcome.template errorAs<Error>();
    QVERIFY(error);
    QCOMPARE(error->kind(), Error::Kind::invalidResponse);
    QCOMPARE(error->message(), webPageMessage());
    // The same address answers the same way the next time: no back-off without counting.
    QVERIFY(!error->isTransient());
    const QString line = QStringLiteral("🔴 ") + failureLine + QStringLiteral("invalidResponse(answer: ") + summary
        + QStringLiteral(")");
    QVERIFY2(diagnostics.messages().contains(line), qPrintable(diagnostics.messages().join(u'\n')));
}

/// One row of `addWebPageAnswerRows()` for a ListenBrainz-style submission (see
/// `checkSubmissionAnswer`).
template<typename Error, typename API>
void checkWebPageAnswer(const QString &apiFile, const std::function<QCoro::Task<void>(API &)> &submit)
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);

    APIFixture<API> f;
    f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::withStatus(status, body, contentType));
    const DiagnosticsLogCapture diagnostics(apiFile);
    const Settled<void> outcome = f.run(submit(f.api));
    QCOMPARE(f.server.requestCount(), 1);
    checkWebPageFailure<Error>(
        outcome, diagnostics, QStringLiteral("[AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE] Listen submission failed: "));
}

/// One row of `addSubmissionAnswerRows()`: `submit` sends a listen of `listenAt()` through an
/// API on a fake server that answers it so, and whose lines go to the diagnostics log from
/// `apiFile`. A refusal is `Error`'s `invalidResponse`.
template<typename Error, typename API>
void checkSubmissionAnswer(const QString &apiFile, const std::function<QCoro::Task<void>(API &)> &submit)
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, delivered);
    QFETCH(QString, unexpected);

    APIFixture<API> f;
    f.server.route("POST", "/1/submit-listens").answer(FakeAnswer::withStatus(status, body, "application/json"));
    const DiagnosticsLogCapture diagnostics(apiFile);
    const Settled<void> outcome = f.run(submit(f.api));
    QCOMPARE(f.server.requestCount(), 1);
    if (!delivered) {
        const std::optional<Error> error = outcome.template errorAs<Error>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Error::Kind::invalidResponse);
        return;
    }
    QVERIFY(outcome.succeeded());
    const QString warning = QStringLiteral("🟡 [AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE] Unexpected answer to the "
                                           "submission, counted as delivered: ")
        + unexpected;
    QCOMPARE(diagnostics.messages().contains(warning), !unexpected.isEmpty());
}

/// One instance of a channel type with several instances: its own "baseURL", keychain and
/// channel, on what `shared` holds for all of them (`client`, `store`, `publications`, `tracking`).
template<typename Channel> struct ServerInstance
{
    template<typename Shared>
    ServerInstance(const QString &id, const QString &displayName, const QString &baseURL, const Shared &shared)
        : instanceID(id)
        , keychain(instanceID, shared.store)
        , channel(instanceID, displayName, { { QStringLiteral("baseURL"), baseURL } }, keychain,
              { shared.client, shared.publications.client(), shared.tracking.first })
    {
    }

    void store(const QList<std::pair<QString, QString>> &entries)
    {
        storeEntries(*keychain.store(), keychain.service(), entries);
    }

    ChannelInstanceID instanceID;
    ChannelKeychain keychain;
    Channel channel;
};

/// Two instances of a channel type with several instances, "<type>:AAAA" on server A and
/// "<type>:BBBB" on server B, sharing the live `Client` (on the test clock, without jitter), the
/// keychain store, the publication store and error tracking. `Instance` is built from an
/// identifier, a base URL and this fixture.
template<typename Client, typename Instance> struct TwoServerFixture
{
    /// `firstAddress` makes the first instance's "baseURL" out of server A's address.
    TwoServerFixture(ChannelType type, const std::function<QString(const QString &)> &firstAddress)
        : client(Client::live(clock, {}, [] { return 0.0; }))
        , tracking(RecordedErrorTracking::make())
        , first(rawValue(type) + QStringLiteral(":AAAA"), firstAddress(serverA.baseUrl().toString()), *this)
        , second(rawValue(type) + QStringLiteral(":BBBB"), serverB.baseUrl().toString(), *this)
        , m_type(type)
    {
    }

    template<typename T> Settled<T> run(QCoro::Task<T> task) { return runOnClock(std::move(task), *clock); }

    /// A registry test value that lists the first instance (enabled when `firstEnabled`), then
    /// the second (enabled), and hands out their channels. It refers to this fixture.
    ChannelRegistry registry(bool firstEnabled = true) const
    {
        ChannelRegistry registry = ChannelRegistry::testValue();
        registry.allChannelInstances = [this, firstEnabled] {
            ChannelInstance a;
            a.instanceID = first.instanceID;
            a.channelType = m_type;
            a.isEnabled = firstEnabled;
            ChannelInstance b = a;
            b.instanceID = second.instanceID;
            b.isEnabled = true;
            return QList<ChannelInstance> { a, b };
        };
        registry.instance = [this](const ChannelInstanceID &id) -> ChannelPointer {
            const Instance &instance = id == first.instanceID ? first : second;
            return ChannelPointer(std::shared_ptr<void>(), &instance.channel);
        };
        return registry;
    }

    FakeHttpServer serverA;
    FakeHttpServer serverB;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>();
    PublicationRecorder publications;
    Client client;
    std::pair<std::shared_ptr<ErrorTrackingClient>, std::shared_ptr<RecordedErrorTracking>> tracking;
    Instance first;
    Instance second;

private:
    ChannelType m_type;
};

} // namespace tunestead::testing
