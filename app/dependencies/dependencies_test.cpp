/*
 * Checks the dependency values the app is wired with, the live ones as well as those that tests
 * get by default. The live values run over replaceable surroundings: a lambda in place of the
 * desktop's opener, a private audio server, the standard settings and a database fixture.
 * Table-driven tests take their rows from the function with the same name ending in _data.
 * Whatever a test changes in the shared settings it removes again, since the tests run one after
 * another in one process.
 */
#include "app/dependencies/active_enrichment_channel_types_client.h"
#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/dependencies/open_url_client.h"
#include "app/dependencies/recognition_timeout_clock.h"
#include "app/persistence/services/channel_instance_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "kit/deps/dependencies.h"
#include "kit/settings/settings.h"
#include "testing/environment_override.h"
#include "testing/private_pulse_audio.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

// One row of the channel table in short form; activeEnrichmentTypes fills in the remaining
// columns.
struct Instance
{
    QString id;
    ChannelType type;
    bool enabled;
};

} // namespace

// QTest passes test data through QVariant, which needs the list type declared as a metatype before
// addColumn and QFETCH use it.
Q_DECLARE_METATYPE(QList<Instance>)

class DependenciesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs an address with whether it may reach the desktop. The refused ones cover each
    // way out of the check: a scheme that is not listed, no scheme at all, and a listed scheme
    // without its host or mail address.
    void openURLOpensOnlyWebAndMailAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << u"https://www.last.fm/music/Daft+Punk"_s << true;
        QTest::newRow("http") << u"http://listenbrainz.org/user/x"_s << true;
        QTest::newRow("upper-case scheme") << u"HTTPS://bsky.app/"_s << true;
        QTest::newRow("mailto") << u"mailto:feedback@tunestead.org?subject=Hi"_s << true;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("script") << u"javascript:alert(1)"_s << false;
        QTest::newRow("own scheme") << u"tunestead-beta://widget/open"_s << false;
        QTest::newRow("other program") << u"ssh://host"_s << false;
        QTest::newRow("relative") << u"/music/x"_s << false;
        QTest::newRow("web address without host") << u"https:///path"_s << false;
        QTest::newRow("mail without address") << u"mailto:"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void openURLOpensOnlyWebAndMailAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        QList<QUrl> handed;
        // The opener records instead of opening, so the test can tell a refused URL from one that
        // was handed over.
        const OpenURLClient client = OpenURLClient::live([&handed](const QUrl &url) {
            handed << url;
            return true;
        });
        const QUrl url(address);
        QCOMPARE(client.open(url), opened);
        // An accepted URL arrives once and unchanged, and a refused one leaves the list empty; the
        // answer alone would not show that.
        QCOMPARE(handed, opened ? QList<QUrl> { url } : QList<QUrl> {});
    }

    void openURLPassesTheDesktopsAnswerOn()
    {
        // The address is acceptable, so the false can only come from the opener.
        const OpenURLClient client = OpenURLClient::live([](const QUrl &) { return false; });
        QVERIFY(!client.open(QUrl(u"https://example.org/"_s)));
    }

    // Calls the client on a worker thread and checks both the thread the opener ran on and that
    // its answer travelled back.
    void openURLFromAnotherThreadRunsOnTheApplicationThread()
    {
        QThread *openedOn = nullptr;
        const OpenURLClient client = OpenURLClient::live([&openedOn](const QUrl &) {
            openedOn = QThread::currentThread();
            return true;
        });
        bool opened = false;
        std::unique_ptr<QThread> worker(
            QThread::create([&] { opened = client.open(QUrl(u"https://example.org/"_s)); }));
        worker->start();
        // This has to run the event loop: the worker blocks until the application thread has
        // processed its queued call, so a plain wait on the thread here would deadlock.
        QTRY_VERIFY(worker->isFinished());
        QVERIFY(opened);
        QCOMPARE(openedOn, QThread::currentThread());
    }

    void testValuesReportTheirUnimplementedCalls()
    {
        // Collects the reported issues, which are then compared in call order.
        IssueCapture issues;
        QVERIFY(!OpenURLClient::testValue().open(QUrl(u"https://example.org/"_s)));
        const QList<ChannelType> types
            = testing::waitForTask(ActiveEnrichmentChannelTypesClientKey::testValue().fetch());
        QVERIFY(types.isEmpty());
        QCOMPARE(MicrophonePermissionCheckerKey::testValue().authorizationStatus(),
            MicrophoneAuthorizationStatus::authorized);
        // This test value answers without reporting, so the expected list below has three entries
        // for four calls.
        QCOMPARE(MusicKitAuthorizationCheckerKey::testValue().currentStatus(), MusicKitAuthorizationStatus::authorized);
        QCOMPARE(issues.descriptions(),
            (QStringList { u"OpenURLClient.open"_s, u"ActiveEnrichmentChannelTypesClient.fetch"_s,
                u"MicrophonePermissionChecker.authorizationStatus"_s }));
    }

    void liveMicrophoneCheckFollowsTheAudioServer()
    {
        testing::PrivatePulseAudio pulse;
        // The start answers with a text that says what went wrong, empty on success.
        const QString failure = pulse.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Points libpulse at the private server for the length of this test, so the machine's own
        // microphones play no part.
        const testing::EnvironmentOverride server("PULSE_SERVER", pulse.serverAddress());
        // Each checker has a last answer of its own. This one is kept across the stop, while the
        // check at the end makes a second one that has never had an answer.
        const MicrophonePermissionChecker checker = MicrophonePermissionCheckerKey::liveValue();
        QCOMPARE(checker.authorizationStatus(), MicrophoneAuthorizationStatus::authorized);

        // An audio server that restarts takes no microphone away.
        pulse.stop();
        QCOMPARE(checker.authorizationStatus(), MicrophoneAuthorizationStatus::authorized);
        // Without any answer yet, there is no input to record from.
        QCOMPARE(MicrophonePermissionCheckerKey::liveValue().authorizationStatus(),
            MicrophoneAuthorizationStatus::restricted);
    }

    void timeoutClockOfTestsMovesOnlyWhenAdvanced()
    {
        const auto clock = dependency<RecognitionTimeoutClockKey>();
        // The dependency hands out the Clock interface; only the concrete test clock can be
        // advanced.
        auto *testClock = dynamic_cast<TestClock *>(clock.get());
        QVERIFY(testClock);
        const Duration before = clock->now();
        // Lets real time pass, which a clock running by itself would show.
        QTest::qWait(5);
        QCOMPARE(clock->now(), before);
        testClock->advance(std::chrono::seconds(30));
        QCOMPARE(clock->now(), before + std::chrono::seconds(30));
    }

    // An invalid QVariant means that nothing is stored. Text that is neither answer has to read
    // like that too, so that a damaged setting asks again instead of granting or refusing.
    void catalogConsent_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<MusicKitAuthorizationStatus>("status");
        QTest::newRow("not answered yet") << QVariant() << MusicKitAuthorizationStatus::notDetermined;
        QTest::newRow("authorized") << QVariant(u"authorized"_s) << MusicKitAuthorizationStatus::authorized;
        QTest::newRow("denied") << QVariant(u"denied"_s) << MusicKitAuthorizationStatus::denied;
        QTest::newRow("unreadable") << QVariant(u"maybe"_s) << MusicKitAuthorizationStatus::notDetermined;
    }

    void catalogConsent()
    {
        QFETCH(QVariant, stored);
        QFETCH(MusicKitAuthorizationStatus, status);
        Settings &settings = Settings::standard();
        const QString name = MusicKitAuthorizationChecker::catalogLookupConsent().name;
        QCOMPARE(name, u"catalogLookupConsent"_s);
        // Writes the raw text past the typed key, the only way to store a value such as "maybe"
        // that the enum cannot express.
        if (stored.isValid())
            settings.setRawValue(name, stored);
        else
            settings.remove(name);
        const MusicKitAuthorizationChecker checker = MusicKitAuthorizationCheckerKey::liveValue();
        QCOMPARE(checker.currentStatus(), status);
        // The same checker is asked again after the change, so an answer cached at its making or
        // at its first call would fail the next comparison.
        settings.remove(name);
        // Read afresh on every call.
        settings.setValue(
            MusicKitAuthorizationChecker::catalogLookupConsent(), std::optional(CatalogLookupConsent::denied));
        QCOMPARE(checker.currentStatus(), MusicKitAuthorizationStatus::denied);
        // The standard settings outlive this test, so the key must not stay behind for the next
        // row.
        settings.remove(name);
    }

    void activeEnrichmentTypes_data()
    {
        QTest::addColumn<QList<Instance>>("instances");
        QTest::addColumn<QList<ChannelType>>("types");
        using T = ChannelType;
        QTest::newRow("no enabled instance")
            << QList<Instance> { { u"lastfm"_s, T::lastfm, false } } << QList<ChannelType> {};
        QTest::newRow("two enabled instances of one type count once") << QList<Instance> {
            { u"listenbrainz"_s, T::listenbrainz, true }, { u"lbCompatible:0A1B"_s, T::lbCompatible, true },
            { u"lbCompatible:0A1C"_s, T::lbCompatible, true }
        } << QList<ChannelType> { T::listenbrainz };
        // Three reasons meet here: spotify is switched off, files and bluesky are on but cannot
        // enrich, and only rocksky is left.
        QTest::newRow("disabled and non-enriching instances add nothing")
            << QList<Instance> { { u"spotify"_s, T::spotify, false }, { u"files"_s, T::files, true },
                   { u"bluesky"_s, T::bluesky, true }, { u"rocksky"_s, T::rocksky, true } }
            << QList<ChannelType> { T::rocksky };
        // The rows go in as spotify, listenbrainz, lastfm, deezer, so an answer in insertion order
        // would differ from the expected one.
        QTest::newRow("sorted by raw value")
            << QList<Instance> { { u"spotify"_s, T::spotify, true }, { u"listenbrainz"_s, T::listenbrainz, true },
                   { u"lastfm"_s, T::lastfm, true }, { u"deezer"_s, T::deezer, true } }
            << QList<ChannelType> { T::deezer, T::lastfm, T::listenbrainz, T::spotify };
    }

    // Inserts the row's instances through the live persistence, then fetches over the same
    // context, so the answer comes from a real database read.
    void activeEnrichmentTypes()
    {
        QFETCH(QList<Instance>, instances);
        QFETCH(QList<ChannelType>, types);
        testing::PersistenceFixture fixture;
        const ChannelInstancePersistence persistence = ChannelInstancePersistence::live(fixture.context);
        // Counts up from 0 in the order of the list, which gives each record a distinct position.
        qint64 order = 0;
        for (const Instance &instance : instances) {
            ChannelInstance record;
            record.instanceID = ChannelInstanceID(instance.id);
            record.channelType = instance.type;
            record.displayName = u"Name of "_s + instance.id;
            record.isEnabled = instance.enabled;
            record.sortOrder = order++;
            record.createdAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
            testing::waitForTask(persistence.insert(record));
        }
        const QList<ChannelType> fetched
            = testing::waitForTask(ActiveEnrichmentChannelTypesClient::live(fixture.context).fetch());
        QCOMPARE(fetched, types);
    }
};

TUNESTEAD_TEST(DependenciesTest)
#include "dependencies_test.moc"
