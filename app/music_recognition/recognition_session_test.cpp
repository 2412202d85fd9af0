/*
 * Exercises recognition sessions, their providers and the recovery of a stalled audio capture,
 * from scripted sessions up to a real audio server. The smaller tests call a session or a recovery
 * directly and compare the answer, the recorded calls or the log line. The long test joins the
 * live provider and the recovery to the harness's service, then stops and restarts a private
 * server while moving a test clock. Its steps depend on their order: the clock may be advanced
 * only once the loop sleeps in its next pause, or the advance would find nothing to wake.
 */
#include "app/music_recognition/live_music_recognition_session_provider.h"
#include "app/music_recognition/mock_music_recognition_session.h"
#include "app/music_recognition/recognition_test_support.h"
#include "app/music_recognition/shazamd_recovery.h"
#include "kit/deps/dependencies.h"
#include "kit/keychain/memory_keychain_store.h"
#include "platform/recognition/pulse_audio_capture_device.h"
#include "platform/recognition/recognition_service_settings.h"
#include "testing/environment_override.h"
#include "testing/private_pulse_audio.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::recognition_testing;

namespace {

QCoro::Task<void> countPrepare(int *count)
{
    // The count goes up when the coroutine body runs, not when the task is awaited; a QCoro task
    // starts running as soon as it is called.
    ++*count;
    co_return;
}

// Taking the result by value keeps it in the coroutine frame, so the task does not depend on the
// caller's copy.
QCoro::Task<SessionResult> answerWith(SessionResult result)
{
    co_return result;
}

/// A provider whose capture restart answers, fails or throws as told.
class RestartingProvider : public MusicRecognitionSessionProvider
{
public:
    explicit RestartingProvider(QString behaviour)
        : m_behaviour(std::move(behaviour))
    {
    }
    std::shared_ptr<MusicRecognitionSession> createSession() override
    {
        return MockMusicRecognitionSession::hearingNothing();
    }
    bool restartCapture() override
    {
        // "throws" raises the error whose text the recovery is expected to log, "restarts" answers
        // true, and other text, such as "fails", answers false.
        if (m_behaviour == u"throws")
            throw std::runtime_error("no audio server");
        return m_behaviour == u"restarts";
    }

private:
    QString m_behaviour;
};

} // namespace

class RecognitionSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mockSessionForwardsToItsHandlers()
    {
        int prepared = 0;
        int cancelled = 0;
        const SessionResult answer = matchOf(item(u"acr:1"_s));
        MockMusicRecognitionSession session([&prepared] { return countPrepare(&prepared); },
            [answer] { return answerWith(answer); }, [&cancelled] { ++cancelled; });
        testing::waitForTask(session.prepare());
        const SessionResult result = testing::waitForTask(session.result());
        session.cancel();
        QCOMPARE(prepared, 1);
        QCOMPARE(result, answer);
        QCOMPARE(cancelled, 1);
    }

    void testValueSessionsHearNothing()
    {
        const auto provider = MusicRecognitionSessionProviderKey::testValue();
        const auto first = provider->createSession();
        const auto second = provider->createSession();
        QVERIFY(first != second);
        testing::waitForTask(first->prepare());
        QCOMPARE(testing::waitForTask(first->result()), SessionResult::noMatch());
        first->cancel();
        QCOMPARE(testing::waitForTask(second->result()), SessionResult::noMatch());
    }

    void liveProviderGivesIndependentSessions()
    {
        LiveMusicRecognitionSessionProvider provider;
        const auto first = provider.createSession();
        const auto second = provider.createSession();
        QVERIFY(first != second);
        first->cancel();
        // Only a match fails this check: with no `prepare()` before it, the second session may
        // answer with no match or with an error.
        QVERIFY(!testing::waitForTask(second->result()).isMatch());
    }

    void stallErrorIsThePairTheLoopComparesAgainst()
    {
        const SessionError stall = SessionError::stalled();
        QCOMPARE(stall.domain, u"com.apple.ShazamKit"_s);
        QCOMPARE(stall.code, qint64(202));
        QCOMPARE(stall.description, u"audio capture stalled"_s);
        QVERIFY(stall.isStall());
        // Domain and code must both fit: 201 in the stall's domain is no stall, and neither is 202
        // in another domain. The description is left empty in both cases, as it plays no part
        // here.
        QVERIFY(!(SessionError { u"com.apple.ShazamKit"_s, 201, {} }.isStall()));
        QVERIFY(!(SessionError { u"org.tunestead.Tunestead.recognition"_s, 202, {} }.isStall()));
    }

    void scriptedSessionsEndWaitingResultsOnCancel()
    {
        ScriptedRecognitionSessions sessions;
        // The two scripts are used up in the order the sessions ask for results: the first session
        // answers its cancel with the match, the second goes on waiting after its cancel.
        sessions.answerWhenCancelled(matchOf(item(u"acr:2"_s)));
        sessions.ignoreCancel();
        const auto provider = sessions.provider();
        const auto first = provider->createSession();
        const auto second = provider->createSession();
        std::optional<SessionResult> firstResult;
        std::optional<SessionResult> secondResult;
        // The lambda captures nothing and gets its session as a parameter, so the coroutine frame
        // itself holds the shared pointer for as long as the result is pending.
        auto collect = [](std::shared_ptr<MusicRecognitionSession> session,
                           std::optional<SessionResult> *into) -> QCoro::Task<void> {
            SessionResult result = co_await session->result();
            *into = result;
        };
        spawn(collect(first, &firstResult));
        spawn(collect(second, &secondResult));
        // Both tasks must be suspended in `result()` before the cancels, or the test would not
        // cover cancelling a pending result.
        QCOMPARE(sessions.waitingCount(), 2);
        first->cancel();
        second->cancel();
        TestClock::drainPostedWork();
        QCOMPARE(firstResult, std::optional(matchOf(item(u"acr:2"_s))));
        QVERIFY(!secondResult);
        // Ends the wait that the cancel left open, so the second task finishes before the local it
        // writes to goes away.
        sessions.releaseIgnoring(SessionResult::noMatch());
        TestClock::drainPostedWork();
        QCOMPARE(secondResult, std::optional(SessionResult::noMatch()));
        // Index 1 is the second session. Its cancel is recorded even though it was ignored, and
        // there is no prepare entry because the test never calls `prepare()`.
        QCOMPARE(sessions.calls(1),
            (QList<ScriptedRecognitionSessions::Call> {
                ScriptedRecognitionSessions::Call::result, ScriptedRecognitionSessions::Call::cancel }));
    }

    void recoveryRestartsTheCapture_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("recovered");
        QTest::addColumn<QString>("line");
        QTest::newRow("restarted") << u"restarts"_s << true << u"Successfully restarted the audio capture"_s;
        QTest::newRow("not restarted") << u"fails"_s << false << u"🟡 The audio capture could not be restarted"_s;
        QTest::newRow("restart throws") << u"throws"_s << false
                                        << u"🔴 Failed to restart the audio capture: no audio server"_s;
    }

    void recoveryRestartsTheCapture()
    {
        QFETCH(QString, behaviour);
        QFETCH(bool, recovered);
        QFETCH(QString, line);
        // The capture has to exist before `recover()` runs, so that the line it writes is caught.
        LogCapture log(QByteArrayLiteral(TUNESTEAD_BUNDLE_ID ".ShazamdRecoveryKey"), u"ShazamdRecoveryKey"_s);
        const ShazamdRecovery recovery = ShazamdRecovery::restarting(std::make_shared<RestartingProvider>(behaviour));
        QCOMPARE(recovery.recover(), recovered);
        const QList<LoggedLine> lines = log.lines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].diagnostics, line);
        // The system log gets the text without its marker: "🟡 The audio capture could not be
        // restarted" ends with the unmarked sentence. A line without a marker passes too, as a
        // text ends with itself.
        QVERIFY(line.endsWith(lines[0].system));
        QCOMPARE(lines[0].level, recovered ? QtInfoMsg : QtCriticalMsg);
    }

    void listeningResumesAfterTheAudioServerRestarts()
    {
        testing::PrivatePulseAudio pulse;
        const QString failure = pulse.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Points PulseAudio clients at the private server. Declared after `pulse`, the override is
        // undone before the server object is destroyed.
        const testing::EnvironmentOverride server("PULSE_SERVER", pulse.serverAddress());
        const std::unique_ptr<Settings> settings = Settings::createInMemory();
        // The sample is recorded in real time, so one second keeps each attempt well inside the
        // ten seconds `nextPause` allows.
        settings->setValue(RecognitionServiceSettings::recognitionSampleSeconds(), 1);
        // The live sessions, capture, recovery and microphone check; the test's clocks.
        const auto provider = std::make_shared<LiveMusicRecognitionSessionProvider>(ManagedRecognitionEnvironment {
            .clock = std::make_shared<TestClock>(),
            .date = DateGenerator::live(),
            .settings = settings.get(),
            .keychain = std::make_shared<MemoryKeychainStore>(),
            .captureDevice = PulseAudioCaptureDevice::factory(),
        });
        Harness h;
        h.provider = provider;
        // The recovery works on the same provider the service records from, so a restart concerns
        // the capture in use. The harness still counts the calls in `recoverCount`. These fields
        // must be set before `make()`, which reads `provider` when it builds the service.
        h.recoverWith = [recovery = ShazamdRecovery::restarting(provider)] { return recovery.recover(); };
        h.microphoneWith = MicrophonePermissionCheckerKey::liveValue().authorizationStatus;
        // The pause asks the real server whether it is back, as the live value does.
        h.audioServerWith = [] { return PulseAudioCaptureDevice::inputs() != PulseAudioCaptureDevice::Inputs::noServer; };
        auto log = serviceLog();
        LogCapture recoveryLog(QByteArrayLiteral(TUNESTEAD_BUNDLE_ID ".ShazamdRecoveryKey"), u"ShazamdRecoveryKey"_s);
        auto &service = h.make();
        // An attempt is over when the loop pauses again; the sample itself is real audio.
        const auto nextPause = [&] { return QTest::qWaitFor([&] { return h.loopClock->sleeperCount() > 0; }, 10000); };

        service.start();
        QVERIFY(nextPause());
        // Nothing plays: a silent sample is no match, and needs frames to be one.
        QCOMPARE(service.consecutiveStalls(), 0);

        pulse.stop();
        // Ends the pause after the silent sample; the next attempt finds no server and becomes the
        // first stall.
        h.loopClock->advance(60s);
        QVERIFY(nextPause());
        QCOMPARE(service.consecutiveStalls(), 1);
        QVERIFY(service.isAudioServerMissing());
        // The second stall in a row reaches the limit, logged as "(1/2)" and then "repeated 2
        // times", so the recovery is asked once. It answers false because there is no server to
        // record from.
        h.loopClock->advance(60s);
        QVERIFY(nextPause());
        h.loopClock->advance(MusicRecognitionService::restartPause);
        QVERIFY(nextPause());
        QVERIFY(service.isRecognitionDegraded());
        // The count is still 2 and the recovery was asked only once, although the restart pause
        // has passed as well: waiting for a missing server adds no further stalls.
        QCOMPARE(service.consecutiveStalls(), 2);
        QCOMPARE(h.recoverCount, 1);
        QCOMPARE(recoveryLog.messages(), QStringList { u"🟡 The audio capture could not be restarted"_s });

        // A new server at the same address: within one step of the pause the views stop saying it
        // is away, and the next sample records at once, with nothing restarted.
        QVERIFY(pulse.start().isEmpty());
        // The server already runs, but the service learns of it only when its pause asks again,
        // and the test clock has not moved yet.
        QVERIFY(service.isAudioServerMissing());
        h.loopClock->advance(MusicRecognitionService::audioServerPollInterval);
        QVERIFY(!service.isAudioServerMissing());
        QVERIFY(nextPause());
        // The completed sample clears the stall count and the degraded state. A silent sample is
        // enough, since it proves that frames arrive again.
        QCOMPARE(service.consecutiveStalls(), 0);
        QVERIFY(!service.isRecognitionDegraded());
        QVERIFY(!service.isAudioServerMissing());
        QVERIFY(service.isListening());
        QCOMPARE(h.recoverCount, 1);
        // The recovery's own line is absent here because it is logged under another category,
        // which `recoveryLog` captures.
        QVERIFY(logsAre(log,
            { u"Starting music recognition service"_s,
                u"🟡 The attempt stalled: audio capture stalled: no audio server is running (Connection refused)"_s,
                u"🟡 Recognition service error 202 (1/2) — possible audio capture stall"_s,
                u"🟡 Recognition service error 202 repeated 2 times — killing the audio capture to recover"_s,
                u"The audio server is back — listening resumes"_s,
                u"Recognition recovered after 2 consecutive stall(s)"_s }));
        service.stop();
    }

    void testValueOfTheRecoveryReportsTheCall()
    {
        IssueCapture issues;
        // The stub reports the call and answers false, so code that reaches it by accident sees a
        // failed recovery.
        const bool recovered = ShazamdRecoveryKey::testValue().recover();
        QVERIFY(!recovered);
        QCOMPARE(issues.descriptions(), QStringList { u"ShazamdRecovery.recover"_s });
    }
};

// The moc output is included after the class because `Q_OBJECT` is used in a .cpp file, and the
// generated code needs the full class definition.
TUNESTEAD_TEST(RecognitionSessionTest)
#include "recognition_session_test.moc"
