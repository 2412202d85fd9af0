#include "basics/app_details/app_details.h"
#include "basics/error_tracking/error_tracking_dependencies.h"
#include "basics/error_tracking/error_tracking_options.h"
#include "basics/error_tracking/http_error_event_transport.h"
#include "basics/error_tracking/sentry_dsn.h"
#include "basics/error_tracking/sentry_manager.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTest>

#include <stdexcept>

using namespace tunestead;

namespace {

const QString kDSN = QStringLiteral("https://0123abcd@errors.example.org/42");

class RecordingTransport : public ErrorEventTransport
{
public:
    void send(const SentryDSN &dsn, const ErrorEvent &event) override
    {
        QMutexLocker lock(&m_mutex);
        m_endpoints << dsn.envelopeEndpoint;
        m_events << event.payload;
    }
    QList<QJsonObject> events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    QList<QUrl> endpoints() const
    {
        QMutexLocker lock(&m_mutex);
        return m_endpoints;
    }

private:
    mutable QMutex m_mutex;
    QList<QJsonObject> m_events;
    QList<QUrl> m_endpoints;
};

class ChannelError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QJsonValue customMetadata(const QJsonObject &event)
{
    return event.value(u"contexts"_qs).toObject().value(u"Custom Metadata"_qs);
}

} // namespace

class ErrorTrackingTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<RecordingTransport> m_transport;
    std::unique_ptr<DependencyScope> m_scope;

private Q_SLOTS:
    void init()
    {
        Settings::setStandard(Settings::createInMemory());
        m_transport = std::make_shared<RecordingTransport>();
        m_scope = std::make_unique<DependencyScope>();
        m_scope->set<ErrorEventTransportDependency>(m_transport);
    }

    void cleanup()
    {
        m_scope.reset();
        resetDependencies();
        Settings::setStandard(nullptr);
    }

    void optionsFollowTheBuildFlags_data()
    {
        QTest::addColumn<bool>("isDevBuild");
        QTest::addColumn<bool>("isBetaBuild");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<double>("tracesSampleRate");
        QTest::newRow("dev beta") << true << true << u"Dev Beta"_qs << 0.25;
        QTest::newRow("dev") << true << false << u"Dev"_qs << 0.25;
        QTest::newRow("beta") << false << true << u"Beta"_qs << 1.0;
        QTest::newRow("production") << false << false << u"Production"_qs << 0.25;
    }

    void optionsFollowTheBuildFlags()
    {
        QFETCH(bool, isDevBuild);
        QFETCH(bool, isBetaBuild);
        QFETCH(QString, environment);
        QFETCH(double, tracesSampleRate);
        const auto options = ErrorTrackingOptions::make(kDSN, isDevBuild, isBetaBuild);
        QCOMPARE(options.environment, environment);
        QCOMPARE(options.tracesSampleRate, tracesSampleRate);
        QCOMPARE(options.dsn, kDSN);
        QCOMPARE(options.dist, AppDetails::build());
        QCOMPARE(options.releaseName, AppDetails::versionWithBuild() + u" Linux");
        QVERIFY(!options.debug);
    }

    void dsnParsing_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("key");
        QTest::newRow("hosted") << u"https://0123abcd@o1.ingest.sentry.io/42"_qs
                                << u"https://o1.ingest.sentry.io/api/42/envelope/"_qs << u"0123abcd"_qs;
        QTest::newRow("port and path prefix") << u"http://k3y@127.0.0.1:9000/tracker/7"_qs
                                              << u"http://127.0.0.1:9000/tracker/api/7/envelope/"_qs << u"k3y"_qs;
        QTest::newRow("legacy secret is ignored") << u"https://pub:secret@errors.example.org/5/"_qs
                                                  << u"https://errors.example.org/api/5/envelope/"_qs << u"pub"_qs;
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("no key") << u"https://errors.example.org/42"_qs << QString() << QString();
        QTest::newRow("no project") << u"https://k@errors.example.org/"_qs << QString() << QString();
        QTest::newRow("project not a number") << u"https://k@errors.example.org/abc"_qs << QString() << QString();
        QTest::newRow("other scheme") << u"ftp://k@errors.example.org/42"_qs << QString() << QString();
        QTest::newRow("not a URL") << u"not a dsn"_qs << QString() << QString();
    }

    void dsnParsing()
    {
        QFETCH(QString, dsn);
        QFETCH(QString, endpoint);
        QFETCH(QString, key);
        const auto parsed = SentryDSN::parse(dsn);
        QCOMPARE(parsed.has_value(), !endpoint.isEmpty());
        if (parsed) {
            QCOMPARE(parsed->envelopeEndpoint.toString(), endpoint);
            QCOMPARE(parsed->publicKey, key);
            QCOMPARE(parsed->authHeader(u"c/1"_qs), QByteArray("Sentry sentry_version=7, sentry_client=c/1, sentry_key=") + key.toUtf8());
        }
    }

    // Each event carries the map it was reported with, and nothing leaks into later events.
    void metadataBelongsToItsOwnEvent()
    {
        SentryManager manager(kDSN, false, true, AppDetails::versionWithBuild(), false);
        SentryReporter reporter;
        reporter.handle(ChannelError("first"), {{u"operation"_qs, u"publish"_qs}, {u"channel"_qs, u"lastfm"_qs}});
        reporter.handle(ChannelError("second"), {{u"listenID"_qs, 7}});
        dependency<ErrorTracking>()->captureError(ChannelError("third"));
        reporter.handle(ChannelError("fourth"), {});

        const auto events = m_transport->events();
        QCOMPARE(events.size(), 4);
        QCOMPARE(customMetadata(events[0]).toObject(),
                 (QJsonObject{{u"operation"_qs, u"publish"_qs}, {u"channel"_qs, u"lastfm"_qs}}));
        QCOMPARE(customMetadata(events[1]).toObject(), (QJsonObject{{u"listenID"_qs, 7}}));
        QVERIFY(customMetadata(events[2]).isUndefined());
        QCOMPARE(customMetadata(events[3]).toObject(), QJsonObject());
        QCOMPARE(m_transport->endpoints().first(), QUrl(u"https://errors.example.org/api/42/envelope/"_qs));
    }

    void errorEventDescribesTheErrorAndTheBuild()
    {
        SentryManager manager(kDSN, false, true, AppDetails::versionWithBuild(), false);
        SentryReporter().handle(ChannelError("Token expired"), {{u"instanceID"_qs, u"lbCompatible:1a2b"_qs}});
        const QJsonObject event = m_transport->events().value(0);
        QCOMPARE(event.value(u"level"_qs).toString(), u"error"_qs);
        QCOMPARE(event.value(u"environment"_qs).toString(), u"Beta"_qs);
        QCOMPARE(event.value(u"release"_qs).toString(), AppDetails::versionWithBuild() + u" Linux");
        QCOMPARE(event.value(u"dist"_qs).toString(), AppDetails::build());
        QCOMPARE(event.value(u"event_id"_qs).toString().size(), 32);
        const QJsonObject exception = event.value(u"exception"_qs)[u"values"_qs][0].toObject();
        QCOMPARE(exception.value(u"type"_qs).toString(), u"(anonymous namespace)::ChannelError"_qs);
        QCOMPARE(exception.value(u"value"_qs).toString(), u"Token expired"_qs);
        // Nothing that identifies the person or the request.
        for (const QString &key : {u"user"_qs, u"request"_qs, u"server_name"_qs, u"breadcrumbs"_qs})
            QVERIFY2(!event.contains(key), qPrintable(key));
    }

    void offWithoutAUsableDSN_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::newRow("empty") << QString();
        QTest::newRow("malformed") << u"https://errors.example.org"_qs;
    }

    void offWithoutAUsableDSN()
    {
        QFETCH(QString, dsn);
        if (!dsn.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Error tracking is off: the DSN setting is not a valid DSN");
        SentryManager manager(dsn, false, true, AppDetails::versionWithBuild(), true);
        SentryReporter().handle(ChannelError("lost"), {{u"operation"_qs, u"x"_qs}});
        QVERIFY(!dependency<ErrorTracking>()->isEnabled());
        QVERIFY(m_transport->events().isEmpty());
        QVERIFY(!Settings::standard().contains(u"48ae42df"_qs));
    }

    void reporterBeforeStartDropsTheError()
    {
        SentryReporter().handle(ChannelError("too early"), {});
        QVERIFY(m_transport->events().isEmpty());
    }

    void launchPingOncePerVersion_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("sendLaunchPing");
        QTest::addColumn<bool>("pinged");
        QTest::newRow("first launch") << QString() << u"2.1.0 (812)"_qs << true << true;
        QTest::newRow("same version again") << u"2.1.0 (812)"_qs << u"2.1.0 (812)"_qs << true << false;
        QTest::newRow("update") << u"2.1.0 (812)"_qs << u"2.2.0 (830)"_qs << true << true;
        QTest::newRow("downgrade pings again") << u"2.2.0 (830)"_qs << u"2.1.0 (812)"_qs << true << true;
        QTest::newRow("ping not asked for") << QString() << u"2.1.0 (812)"_qs << false << false;
    }

    void launchPingOncePerVersion()
    {
        QFETCH(QString, stored);
        QFETCH(QString, version);
        QFETCH(bool, sendLaunchPing);
        QFETCH(bool, pinged);
        if (!stored.isEmpty())
            Settings::standard().setValue(SentryManager::lastPingToSentryForVersion(), stored);
        SentryManager manager(kDSN, false, true, version, sendLaunchPing);

        const auto events = m_transport->events();
        QCOMPARE(events.size(), pinged ? 1 : 0);
        if (pinged) {
            QCOMPARE(events[0][u"message"_qs][u"formatted"_qs].toString(), u"Initial launch after install/update"_qs);
            QCOMPARE(events[0][u"level"_qs].toString(), u"info"_qs);
        }
        QCOMPARE(Settings::standard().rawValue(u"48ae42df"_qs).toString(), pinged ? version : stored);
    }

    void secondLaunchOfTheSameVersionSendsNothing()
    {
        { SentryManager first(kDSN, false, true, u"2.1.0 (812)"_qs, true); }
        SentryManager second(kDSN, false, true, u"2.1.0 (812)"_qs, true);
        QCOMPARE(m_transport->events().size(), 1);
    }

    void envelopeLayout()
    {
        ErrorTrackingClient client(ErrorTrackingOptions::make(kDSN, false, false), nullptr,
                                   DateGenerator::constant(QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC)),
                                   UUIDGenerator::incrementing());
        const ErrorEvent event = client.makeMessageEvent(u"hello"_qs);
        QCOMPARE(event.eventId, u"00000000000000000000000000000000"_qs);
        const QList<QByteArray> lines = event.envelope(QDateTime(QDate(2025, 3, 1), QTime(9, 31), Qt::UTC)).split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[3], QByteArray());
        QCOMPARE(QJsonDocument::fromJson(lines[0]).object(),
                 (QJsonObject{{u"event_id"_qs, event.eventId}, {u"sent_at"_qs, u"2025-03-01T09:31:00.000Z"_qs}}));
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object(),
                 (QJsonObject{{u"type"_qs, u"event"_qs}, {u"length"_qs, lines[2].size()}}));
        QCOMPARE(QJsonDocument::fromJson(lines[2]).object(), event.payload);
        QCOMPARE(event.payload[u"timestamp"_qs].toString(), u"2025-03-01T09:30:00.000Z"_qs);
    }

    void httpTransportPostsTheEnvelopeOnly()
    {
        testing::FakeHttpServer server;
        server.route("POST", "/tracker/api/9/envelope/").answer(testing::FakeAnswer::withStatus(200));
        const QString dsnText = u"http://pubkey@127.0.0.1:%1/tracker/9"_qs.arg(server.baseUrl().port());
        const auto dsn = SentryDSN::parse(dsnText);
        QVERIFY(dsn);
        ErrorTrackingClient client(ErrorTrackingOptions::make(dsnText, false, false), nullptr);
        const ErrorEvent event = client.makeErrorEvent(ChannelError("boom"), QVariantMap{{u"operation"_qs, u"sync"_qs}});

        auto transport = std::make_shared<HttpErrorEventTransport>(std::make_shared<TestClock>());
        transport->send(*dsn, event);
        QTRY_COMPARE(server.requestCount(), 1);
        testing::waitForTask(waitUntilIdle());

        const testing::RecordedRequest request = server.requests().first();
        QVERIFY(request.matched);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-sentry-envelope"));
        const QByteArray auth = request.header("X-Sentry-Auth");
        QVERIFY(auth.startsWith("Sentry sentry_version=7, "));
        QVERIFY(auth.endsWith(", sentry_key=pubkey"));
        QVERIFY(!request.hasHeader("Cookie"));
        QVERIFY(!request.hasHeader("Authorization"));
        const QList<QByteArray> lines = request.body.split('\n');
        QCOMPARE(QJsonDocument::fromJson(lines.value(2)).object(), event.payload);
    }

    void httpTransportLogsAFailureWithoutTheEndpoint()
    {
        testing::FakeHttpServer server;
        server.route("POST", "/api/3/envelope/").answer(testing::FakeAnswer::withStatus(429));
        const auto dsn = SentryDSN::parse(u"http://secretkey@127.0.0.1:%1/3"_qs.arg(server.baseUrl().port()));
        QVERIFY(dsn);
        ErrorTrackingClient client(ErrorTrackingOptions::make(QString(), false, false), nullptr);
        auto transport = std::make_shared<HttpErrorEventTransport>(std::make_shared<TestClock>());
        QTest::ignoreMessage(QtWarningMsg, "Error event not delivered (HTTP status 429)");
        transport->send(*dsn, client.makeMessageEvent(u"hello"_qs));
        QTRY_COMPARE(server.requestCount(), 1);
        testing::waitForTask(waitUntilIdle());
    }

    void captureFromAnotherThread()
    {
        SentryManager manager(kDSN, false, false, AppDetails::versionWithBuild(), false);
        const auto client = dependency<ErrorTracking>();
        std::unique_ptr<QThread> thread(QThread::create([client] {
            client->captureError(ChannelError("from a worker"), QVariantMap{{u"trackID"_qs, u"T"_qs}});
        }));
        thread->start();
        QVERIFY(thread->wait(5000));
        QCOMPARE(m_transport->events().size(), 1);
    }
};

TUNESTEAD_TEST(ErrorTrackingTest)
#include "error_tracking_test.moc"
