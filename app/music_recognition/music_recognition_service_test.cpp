/*
 * Runs the music recognition service against scripted sessions and checks what it reports: its
 * state, signals, log lines and the calls its sessions receive. A test sets permissions and
 * answers on a Harness, gets the service from make(), starts it and then moves time by hand. Two
 * clocks are kept apart: loopClock carries the pauses between attempts, timeoutClock the time
 * limit of a running attempt, so a test chooses which of the two expires. An outcome is handled in
 * queued steps, so settle() usually stands between delivering it and checking its effect. The data
 * tables pair starting conditions with the expected state, and the log lines are compared in
 * order.
 */
#include "app/music_recognition/recognition_settings.h"
#include "app/music_recognition/recognition_test_support.h"
#include "kit/keychain/memory_keychain_store.h"
#include "platform/recognition/recognition_error.h"
#include "platform/recognition/recognition_service_settings.h"
#include "testing/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace tunestead;
using namespace tunestead::recognition_testing;
using Call = ScriptedRecognitionSessions::Call;

namespace {

// The step used to pin a deadline from both sides: advancing by pause - kTick must change nothing,
// and one more kTick must trigger the step. For a 10 s pause that is 9.999 s, then 1 ms.
constexpr Duration kTick = 1ms;

// These texts are compared with what the service logs, so rewording a message there means changing
// it here too. A few tests further down spell the same lines out in full instead of using the
// constants.
const QString kStart = QStringLiteral("Starting music recognition service");
const QString kStop = QStringLiteral("Stopping music recognition service");
const QString kMicrophoneRefusal = QStringLiteral("🟡 Microphone permission denied — cannot start recognition");
const QString kLibraryRefusal = QStringLiteral("🟡 Catalog look-ups not authorized — cannot start recognition");
const QString kMicrophoneLost = QStringLiteral("🟡 Microphone permission denied — stopping recognition");
// The 30s in this text goes with the 30 s that the tests advance timeoutClock by; a different
// limit in the service needs both changed.
const QString kFirstTimeout = QStringLiteral("🟡 Recognition timed out after 30s — cancelling session to recover");

// Expected from the second stall in a row onwards, when the latest one is a time-out; a time-out
// that comes first gives kFirstTimeout instead.
QString repeatedTimeout(int count)
{
    return QStringLiteral("🟡 Recognition timed out %1 times — killing the audio capture to recover").arg(count);
}
// The 2 is fixed in the text: it is the number of stalls in a row at which the capture is
// restarted. With a count of 1 the line reads (1/2); the next stall in a row is reported by
// repeatedStallError(2).
QString firstStallError(int count)
{
    return QStringLiteral("🟡 Recognition service error 202 (%1/2) — possible audio capture stall").arg(count);
}
QString repeatedStallError(int count)
{
    return QStringLiteral(
        "🟡 Recognition service error 202 repeated %1 times — killing the audio capture to recover")
        .arg(count);
}
// Expected when an attempt ends without a stall while the count is still above zero. After a
// successful restart the count is already back at 0, so a no-match that follows it logs no such
// line.
QString recovered(int count)
{
    return QStringLiteral("Recognition recovered after %1 consecutive stall(s)").arg(count);
}

// A failure that is not a stall: it leaves the stall count at 0 and the session in use, yet still
// resets a pending confirmation and brings the 60 s pause.
SessionResult otherError()
{
    return SessionResult::error(QStringLiteral("org.tunestead.Tunestead.recognition"), 900, QStringLiteral("boom"));
}

/// What the recognition client answers when its proxy is down.
SessionResult proxyRefusal()
{
    // The description matters here: serviceProblem() is expected to return exactly this text, so
    // the test reads it back from the same result instead of repeating it.
    return RecognitionError::local(RecognitionError::Code::serviceUnreachable,
        QStringLiteral("The recognition service could not be reached: the proxy proxy.lan:3128 refused the "
                       "connection (api.audd.io)"));
}

/// Lets every queued resumption run (a race ends in several queued steps).
/// The in-memory keychain, telling its waiters of a change when the test says so (as the
/// Secret Service's store does after an unlock).
struct AnnouncingKeychain : MemoryKeychainStore
{
    // Makes the change notice a step of its own, so a test can store a value first and choose when
    // waiters hear of it.
    void announce() { announceChange(); }
};

// Drains the posted work four times, since a step run in one round may post the next one. Steps
// that wait for time need an advance() of the right clock as well.
void settle()
{
    for (int i = 0; i < 4; ++i)
        TestClock::drainPostedWork();
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name without the suffix, which then runs once per row. Tests build their
// own Harness, so no service state passes from one to the next.
class MusicRecognitionServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A second start() on a listening service must do nothing: generation stays at 1, one session
    // exists and one start line is logged. There is no settle() because start() reaches its first
    // session before it returns.
    void startTwiceRaisesTheGenerationOnce()
    {
        Harness h;
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        service.start();
        QCOMPARE(service.generation(), quint64(1));
        QVERIFY(service.isListening());
        QVERIFY(service.hasRecognitionTask());
        QCOMPARE(h.sessions.sessionCount(), 1);
        QVERIFY(logsAre(log, { kStart }));
    }

    // The two permissions are judged differently. For the microphone, denied and restricted refuse
    // the start while not determined lets it through; the catalog must be authorized, so not
    // determined refuses there.
    void permissionChecks_data()
    {
        QTest::addColumn<MicrophoneAuthorizationStatus>("microphone");
        QTest::addColumn<MusicKitAuthorizationStatus>("library");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<bool>("microphoneDenied");
        QTest::addColumn<QStringList>("logs");
        using M = MicrophoneAuthorizationStatus;
        using L = MusicKitAuthorizationStatus;
        // Both checks run even when the first has failed: this row expects two refusal lines,
        // microphone first, while the settings are still shown just once.
        QTest::newRow("microphone denied, catalog not determined")
            << M::denied << L::notDetermined << false << true << QStringList { kMicrophoneRefusal, kLibraryRefusal };
        QTest::newRow("microphone restricted, catalog authorized")
            << M::restricted << L::authorized << false << true << QStringList { kMicrophoneRefusal };
        QTest::newRow("microphone authorized, catalog denied")
            << M::authorized << L::denied << false << false << QStringList { kLibraryRefusal };
        QTest::newRow("microphone authorized, catalog not determined")
            << M::authorized << L::notDetermined << false << false << QStringList { kLibraryRefusal };
        // An undecided microphone does not block the start, in contrast to the undecided catalog
        // in the row above.
        QTest::newRow("microphone not determined, catalog authorized")
            << M::notDetermined << L::authorized << true << false << QStringList { kStart };
        QTest::newRow("both authorized") << M::authorized << L::authorized << true << false << QStringList { kStart };
    }

    // Checks that a refused start leaves no trace of a run: no task, no session and generation
    // still 0. What it does leave is one request to show the settings and, where the microphone
    // was the reason, the denial flag.
    void permissionChecks()
    {
        QFETCH(MicrophoneAuthorizationStatus, microphone);
        QFETCH(MusicKitAuthorizationStatus, library);
        QFETCH(bool, starts);
        QFETCH(bool, microphoneDenied);
        QFETCH(QStringList, logs);
        Harness h;
        h.microphone = microphone;
        h.library = library;
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        QCOMPARE(service.isListening(), starts);
        QCOMPARE(service.hasRecognitionTask(), starts);
        // The generation counts starts that went through, so a refusal must not raise it; outcomes
        // of an earlier run are told apart from the current one across such starts.
        QCOMPARE(service.generation(), quint64(starts ? 1 : 0));
        QCOMPARE(service.isMicrophonePermissionDenied(), microphoneDenied);
        QCOMPARE(h.sessions.sessionCount(), starts ? 1 : 0);
        QCOMPARE(h.showSettingsCount, starts ? 0 : 1);
        // A refusal stores the permissions tab under the shared key, so that the settings open
        // where the user can act; a start that succeeds leaves the settings tab selected.
        QCOMPARE(h.sharedKeys->value(RecognitionSettings::selectedSettingsTab()),
            starts ? QStringLiteral("settings") : QStringLiteral("permissions"));
        QVERIFY(logsAre(log, logs));
    }

    // The denial flag reflects the latest start(), not the first: it is set by a refusal and
    // cleared when a later start finds the microphone authorized.
    void startAfterARefusalClearsTheMicrophoneDenial()
    {
        Harness h;
        h.microphone = MicrophoneAuthorizationStatus::denied;
        auto &service = h.make();
        service.start();
        QVERIFY(service.isMicrophonePermissionDenied());
        h.microphone = MicrophoneAuthorizationStatus::authorized;
        service.start();
        QVERIFY(!service.isMicrophonePermissionDenied());
        QVERIFY(service.isListening());
        // stop() leaves the flag alone either way.
        h.microphone = MicrophoneAuthorizationStatus::denied;
        // The service is still listening here, and start() would do nothing on it, so it has to be
        // stopped before the denied microphone is looked at again. The second stop() then runs
        // with the flag set and must keep it.
        service.stop();
        service.start();
        service.stop();
        QVERIFY(service.isMicrophonePermissionDenied());
    }

    // The pause is 60 s unless a song has just been heard for the first time and waits for
    // confirmation, which shortens it to 10 s. A hearing with confidence 0.2 counts as nothing
    // heard and keeps the 60 s.
    void pauseAfterAnAttempt_data()
    {
        QTest::addColumn<SessionResult>("first");
        QTest::addColumn<Duration>("pause");
        QTest::newRow("no match") << SessionResult::noMatch() << Duration(60s);
        QTest::newRow("first hearing of a song") << matchOf(item(u"audd:1"_s)) << Duration(10s);
        QTest::newRow("recognition error") << otherError() << Duration(60s);
        QTest::newRow("hearing below the minimum confidence") << matchOf(item(u"audd:1"_s, 0.2)) << Duration(60s);
    }

    void pauseAfterAnAttempt()
    {
        QFETCH(SessionResult, first);
        QFETCH(Duration, pause);
        Harness h;
        // One answer is scripted, for the first attempt. The second finds none and stays waiting,
        // which keeps the number of result calls at 2 for the checks at the end.
        h.sessions.answer(first);
        auto &service = h.make();
        service.start();
        settle();
        QCOMPARE(h.sessions.count(Call::result), 1);
        QCOMPARE(service.currentDelay(), pause);
        // For the first hearing of a song this is 9.999 s with still one result call; the last
        // millisecond then brings the second. The 60 s rows work the same way with 59.999 s.
        h.loopClock->advance(pause - kTick);
        QCOMPARE(h.sessions.count(Call::result), 1);
        h.loopClock->advance(kTick);
        QCOMPARE(h.sessions.count(Call::result), 2);
        // The session is reused from attempt to attempt and prepared before each.
        QCOMPARE(h.sessions.sessionCount(), 1);
        QCOMPARE(h.sessions.calls(0), (QList<Call> { Call::prepare, Call::result, Call::prepare, Call::result }));
    }

    // The problem goes away once an attempt ends in something other than the service being out of
    // reach. That includes an unrelated error, since it replaces the earlier failure.
    void aServiceOutOfReachIsShownUntilAnAttemptReachesIt_data()
    {
        QTest::addColumn<SessionResult>("next");
        QTest::addColumn<bool>("stillShown");
        QTest::newRow("reached, nothing heard") << SessionResult::noMatch() << false;
        QTest::newRow("reached, a song heard") << matchOf(item(u"audd:1"_s)) << false;
        QTest::newRow("another error") << otherError() << false;
        QTest::newRow("still out of reach") << proxyRefusal() << true;
    }

    // Follows the problem text over two attempts and then a stop. The signal is counted as well,
    // because a second identical failure must not announce the problem again.
    void aServiceOutOfReachIsShownUntilAnAttemptReachesIt()
    {
        QFETCH(SessionResult, next);
        QFETCH(bool, stillShown);
        Harness h;
        h.sessions.answer(proxyRefusal());
        h.sessions.answer(next);
        auto &service = h.make();
        QSignalSpy changes(&service, &MusicRecognitionService::serviceProblemChanged);
        service.start();
        settle();
        QCOMPARE(service.serviceProblem(), std::optional<QString>(proxyRefusal().asError().description));
        QCOMPARE(changes.count(), 1);
        // Uses the pause the service itself reports, so the second attempt starts exactly when it
        // is due.
        h.loopClock->advance(service.currentDelay());
        settle();
        QCOMPARE(h.sessions.count(Call::result), 2);
        QCOMPARE(service.serviceProblem().has_value(), stillShown);
        // One signal when the problem appears, and a second when the next attempt clears it. If
        // the service is still out of reach the text is unchanged and the count stays at 1.
        QCOMPARE(changes.count(), stillShown ? 1 : 2);
        // In the row that is still out of reach, stopping is what clears the problem; in the other
        // rows it was already gone.
        service.stop();
        QVERIFY(!service.serviceProblem());
    }

    // Confirmation needs two hearings with no gap between them. The script is A, no match, A: the
    // second A must give the same state as the first one did, not a confirmed song.
    void noMatchBetweenTwoHearingsStartsTheConfirmationAgain()
    {
        Harness h;
        h.sessions.answer(matchOf(item(u"audd:A"_s)));
        h.sessions.answer(SessionResult::noMatch());
        h.sessions.answer(matchOf(item(u"audd:A"_s)));
        auto &service = h.make();
        service.start();
        settle();
        QCOMPARE(service.confirmationState(), ConfirmationState::confirmingState(u"audd:A"_s, 1, 1));
        // The short pause belongs to the pending confirmation. The no-match after 10 s drops that
        // confirmation, and the pause goes back to 60 s with it; the third attempt therefore
        // starts 70 s after the first ended.
        h.loopClock->advance(10s);
        QCOMPARE(service.confirmationState(), ConfirmationState::idle());
        QCOMPARE(service.currentDelay(), Duration(60s));
        h.loopClock->advance(60s);
        QCOMPARE(h.sessions.count(Call::result), 3);
        QCOMPARE(service.confirmationState(), ConfirmationState::confirmingState(u"audd:A"_s, 1, 1));
        QCOMPARE(service.currentDelay(), Duration(10s));
    }

    // Shows that the time limit does not depend on the loop's clock: an hour there changes nothing
    // while the attempt waits, whereas 30 s on timeoutClock end it.
    void timeOutIsMeasuredOnItsOwnClock()
    {
        Harness h;
        // What the cancelled session answers after the time-out is never used.
        h.sessions.answerWhenCancelled(matchOf(item(u"audd:late"_s)));
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        h.loopClock->advance(1h);
        QCOMPARE(service.consecutiveStalls(), 0);
        // At 29.999 s the session must not have been cancelled yet; the next millisecond reaches
        // the limit and brings the cancel.
        h.timeoutClock->advance(30s - kTick);
        QCOMPARE(h.sessions.count(Call::cancel), 0);
        h.timeoutClock->advance(kTick);
        settle();
        QCOMPARE(h.sessions.calls(0), (QList<Call> { Call::prepare, Call::result, Call::cancel }));
        QCOMPARE(service.consecutiveStalls(), 1);
        // A timed-out session is dropped, not reused, unlike one that ended with a no-match or an
        // ordinary error.
        QVERIFY(!service.hasCurrentSession());
        QVERIFY(logsAre(log, { kStart, kFirstTimeout }));
        // The next attempt, a pause later, records with a new session.
        h.loopClock->advance(60s);
        QCOMPARE(h.sessions.sessionCount(), 2);
        QCOMPARE(h.sessions.calls(1), (QList<Call> { Call::prepare, Call::result }));
    }

    // The stalls and degraded lists hold one value per step, read after the pauses that follow
    // that step; recoveries and sessions are totals at the end. A stall costs the session, so the
    // expected total is one plus the number of stalls: three stalls give 4 sessions, an ordinary
    // error gives 1.
    void stallsInARow_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("recoverAnswer");
        QTest::addColumn<QList<int>>("stalls");
        QTest::addColumn<QList<bool>>("degraded");
        QTest::addColumn<int>("recoveries");
        QTest::addColumn<int>("sessions");
        QTest::addColumn<QStringList>("logs");

        // The first time-out gives count 1. The second makes it 2, which restarts the capture; the
        // restart succeeds, so the count reads 0 after its pause while degraded is now true. The
        // no-match then clears degraded.
        QTest::newRow("two time-outs, restart succeeds, then no match")
            << QStringList { u"timeout"_s, u"timeout"_s, u"noMatch"_s } << true << QList<int> { 1, 0, 0 }
            << QList<bool> { false, true, false } << 1 << 3
            << QStringList { kStart, kFirstTimeout, repeatedTimeout(2) };
        QTest::newRow("stall error, then no match")
            << QStringList { u"202"_s, u"noMatch"_s } << true << QList<int> { 1, 0 } << QList<bool> { false, false }
            << 0 << 2 << QStringList { kStart, firstStallError(1), recovered(1) };
        // A failed restart does not reset the count. It goes 1, 2, 3, and the third stall asks for
        // another restart, hence two recoveries.
        QTest::newRow("stall error three times, restart fails")
            << QStringList { u"202"_s, u"202"_s, u"202"_s } << false << QList<int> { 1, 2, 3 }
            << QList<bool> { false, true, true } << 2 << 4
            << QStringList { kStart, firstStallError(1), repeatedStallError(2), repeatedStallError(3) };
        // After the successful restart the count begins again, so the third stall is reported as 1
        // of 2 and asks for no restart. Degraded survives both the restart and that stall, until
        // the no-match ends it.
        QTest::newRow("restart succeeds, next stall counts from one, degraded kept")
            << QStringList { u"202"_s, u"202"_s, u"202"_s, u"noMatch"_s } << true << QList<int> { 1, 0, 1, 0 }
            << QList<bool> { false, true, true, false } << 1 << 4
            << QStringList { kStart, firstStallError(1), repeatedStallError(2), firstStallError(1), recovered(1) };
        // Time-outs and stall errors share one count: a time-out followed by error 202 makes 2 and
        // restarts the capture, with the wording taken from the latest kind. Another error is
        // enough to end the degraded state.
        QTest::newRow("time-out then stall error, then another error")
            << QStringList { u"timeout"_s, u"202"_s, u"error"_s } << true << QList<int> { 1, 0, 0 }
            << QList<bool> { false, true, false } << 1 << 3
            << QStringList { kStart, kFirstTimeout, repeatedStallError(2), u"🟡 Recognition error: boom"_s };
        QTest::newRow("another error is no stall")
            << QStringList { u"error"_s } << true << QList<int> { 0 } << QList<bool> { false } << 0 << 1
            << QStringList { kStart, u"🟡 Recognition error: boom"_s };
    }

    // Plays one step per attempt. A time-out comes from moving timeoutClock; the other steps
    // answer the request that has waited longest. Running loopClock afterwards starts the next
    // attempt, so there is again a request to answer in the next round.
    void stallsInARow()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, recoverAnswer);
        QFETCH(QList<int>, stalls);
        QFETCH(QList<bool>, degraded);
        QFETCH(int, recoveries);
        QFETCH(int, sessions);
        QFETCH(QStringList, logs);
        Harness h;
        // What the capture restart reports back; it decides whether the stall count is reset after
        // a second stall in a row.
        h.recoverAnswer = recoverAnswer;
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString &step = steps[i];
            if (step == u"timeout")
                h.timeoutClock->advance(30s);
            else
                QVERIFY(h.sessions.resolveOldest(step == u"202" ? stallError()
                        : step == u"error"                      ? otherError()
                                                                : SessionResult::noMatch()));
            settle();
            // Through the restart pause, if any, and the loop's pause to the next attempt.
            h.loopClock->run();
            // Read after the restart pause, so a second stall with a successful restart shows 0
            // here. The 2 that stands during that pause is checked in
            // restartWaitsThreeSecondsBeforeTheCountIsReset().
            QCOMPARE(service.consecutiveStalls(), qint64(stalls[i]));
            QCOMPARE(service.isRecognitionDegraded(), degraded[i]);
            QVERIFY(service.isListening());
        }
        QCOMPARE(h.recoverCount, recoveries);
        // Includes the session of the attempt that began after the last step, since the loop has
        // already gone on by then.
        QCOMPARE(h.sessions.sessionCount(), sessions);
        QVERIFY(logsAre(log, logs));
    }

    // The flag describes the latest attempt alone. A stall for want of a server sets it; a
    // different stall, a no-match and stop() each clear it again, and listening goes on until the
    // stop.
    void audioServerMissingFollowsTheAttempts()
    {
        Harness h;
        auto &service = h.make();
        QSignalSpy changes(&service, &MusicRecognitionService::isAudioServerMissingChanged);
        service.start();
        const SessionResult noServer = SessionResult::error(
            SessionError::stalled(u"audio capture stalled: no audio server is running (Connection refused)"_s, true));
        QVERIFY(h.sessions.resolveOldest(noServer));
        settle();
        QVERIFY(service.isAudioServerMissing());
        QVERIFY(service.isListening());
        // Any other stall says nothing about the server being away.
        h.loopClock->advance(60s);
        QVERIFY(h.sessions.resolveOldest(stallError()));
        settle();
        QVERIFY(!service.isAudioServerMissing());
        // This was the second stall in a row, so a restart pause comes before the usual 60 s.
        // run() covers both, where advance(60s) would fall short of the next attempt.
        h.loopClock->run();
        QVERIFY(h.sessions.resolveOldest(noServer));
        settle();
        QVERIFY(service.isAudioServerMissing());
        h.loopClock->run();
        QVERIFY(h.sessions.resolveOldest(SessionResult::noMatch()));
        settle();
        QVERIFY(!service.isAudioServerMissing());
        h.loopClock->run();
        QVERIFY(h.sessions.resolveOldest(noServer));
        settle();
        service.stop();
        QVERIFY(!service.isAudioServerMissing());
        // Three rounds of on and off: cleared by the other stall, by the no-match and by stop(). A
        // repeated signal without a change would raise the count above 6.
        QCOMPARE(changes.count(), 6);
    }

    // The views' "No audio server is running" line goes as soon as a server answers, not at the
    // next attempt a minute on; the log says why it stalled, once.
    void theAudioServerNoticeGoesWhenTheServerIsBack()
    {
        Harness h;
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        const QString cause = u"audio capture stalled: no audio server is running (Connection refused)"_s;
        const SessionResult noServer = SessionResult::error(SessionError::stalled(cause, true));
        QVERIFY(h.sessions.resolveOldest(noServer));
        settle();
        QVERIFY(service.isAudioServerMissing());
        QCOMPARE(h.sessions.sessionCount(), 1);

        // Asked at every step of the pause; still away.
        h.loopClock->advance(MusicRecognitionService::audioServerPollInterval);
        settle();
        // One question per poll interval. As long as the answer is no, the notice stays and the
        // pause goes on.
        QCOMPARE(h.audioServerAsks, 1);
        QVERIFY(service.isAudioServerMissing());

        // The change is not noticed at once but at the next poll, which is why the count of
        // questions goes to 2 before the notice disappears.
        h.audioServerAnswers = true;
        h.loopClock->advance(MusicRecognitionService::audioServerPollInterval);
        settle();
        QCOMPARE(h.audioServerAsks, 2);
        QVERIFY(!service.isAudioServerMissing());
        // The next attempt runs now, 10 s after the stall rather than 60.
        QCOMPARE(h.sessions.waitingCount(), 1);
        QVERIFY(h.sessions.resolveOldest(SessionResult::noMatch()));
        settle();
        QVERIFY(!service.isAudioServerMissing());
        // The missing server still counts as a stall, so the cause is followed by the usual 1 of 2
        // line. The no-match of the early attempt then finds the count at 1 and reports the
        // recovery.
        QVERIFY(logsAre(log,
            { u"Starting music recognition service"_s, u"🟡 The attempt stalled: "_s + cause,
                u"🟡 Recognition service error 202 (1/2) — possible audio capture stall"_s,
                u"The audio server is back — listening resumes"_s,
                u"Recognition recovered after 1 consecutive stall(s)"_s }));
        service.stop();
    }

    // A sample that lacked its credentials (the keyring locked, or not granted yet): the next one
    // starts once the keyring has them, after an unlock or an Allow, not a cycle later.
    void theNextSampleStartsWhenTheCredentialsArrive()
    {
        Harness h;
        // The test keeps its own pointer to the keychain the harness is given, so it can change
        // the contents while the service is running.
        auto keychain = std::make_shared<AnnouncingKeychain>();
        h.recognitionKeychain = keychain;
        // Selects the service whose token is stored further down; that token is the credential the
        // service has to find.
        h.settings->setValue(RecognitionServiceSettings::recognitionService(), RecognitionServiceSettings::auddServiceName());
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        QVERIFY(h.sessions.resolveOldest(RecognitionError::local(RecognitionError::Code::missingCredentials,
            u"The recognition credentials could not be read from the keyring: it is locked"_s)));
        settle();
        // The attempt has ended and the loop is in its pause. loopClock is not moved in this test,
        // so an attempt that starts later can come only from a keychain notice, not from the pause
        // running out.
        QCOMPARE(h.sessions.waitingCount(), 0);

        // A change that leaves them missing starts nothing.
        tunestead::testing::waitForTask(keychain->set(u"listenbrainz"_s, u"token"_s, u"t"_s));
        // The notice alone is not enough to go on: the stored entry belongs to something else, the
        // recognition token is still missing, and the pause must continue.
        keychain->announce();
        settle();
        QCOMPARE(h.sessions.waitingCount(), 0);

        // Stored under the service and account names the recognition settings define, so the same
        // notice now leads to the next attempt.
        tunestead::testing::waitForTask(keychain->set(
            RecognitionServiceSettings::keychainService(), RecognitionServiceSettings::auddTokenAccount(), u"a1"_s));
        keychain->announce();
        settle();
        QCOMPARE(h.sessions.waitingCount(), 1);
        QVERIFY(logsAre(log,
            { u"Starting music recognition service"_s,
                u"🟡 Recognition error: The recognition credentials could not be read from the keyring: it is locked"_s,
                u"The recognition credentials can be read — listening resumes"_s }));

        // Any other outcome keeps the cycle's pause.
        QVERIFY(h.sessions.resolveOldest(SessionResult::noMatch()));
        settle();
        // The token is present and the keychain announces again, but the last attempt ended with a
        // no-match. The early start is tied to missing credentials, so nothing may be waiting
        // here.
        keychain->announce();
        settle();
        QCOMPARE(h.sessions.waitingCount(), 0);
        service.stop();
    }

    // The keyring opens while the sample that found it locked is still under way (the user
    // answered the prompt as the sample read it): that change is not lost with the sample, the
    // next one starts right after it.
    void credentialsThatArriveDuringTheSampleAreNotMissed()
    {
        Harness h;
        auto keychain = std::make_shared<AnnouncingKeychain>();
        h.recognitionKeychain = keychain;
        h.settings->setValue(RecognitionServiceSettings::recognitionService(), RecognitionServiceSettings::auddServiceName());
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        // The attempt must already be under way before the keychain changes; the order of the next
        // steps is what this test is about.
        QCOMPARE(h.sessions.waitingCount(), 1);

        // Opened after the sample read it, before its failure is told; the clock stands.
        tunestead::testing::waitForTask(keychain->set(
            RecognitionServiceSettings::keychainService(), RecognitionServiceSettings::auddTokenAccount(), u"a1"_s));
        // Announced while the attempt still waits for its result. A service that began to listen
        // for changes only after the failure would miss this notice and sit out the whole pause.
        keychain->announce();
        settle();
        QVERIFY(h.sessions.resolveOldest(RecognitionError::local(RecognitionError::Code::missingCredentials,
            u"The recognition credentials could not be read from the keyring: it is locked"_s)));
        settle();
        QCOMPARE(h.sessions.waitingCount(), 1);
        QVERIFY(logsAre(log,
            { u"Starting music recognition service"_s,
                u"🟡 Recognition error: The recognition credentials could not be read from the keyring: it is locked"_s,
                u"The recognition credentials can be read — listening resumes"_s }));
        service.stop();
    }

    // Follows the two pauses after a second stall. The restart is requested at once, the count
    // stays at 2 for 3 s, and the full 60 s pause starts after that, so the third session appears
    // 63 s after the stall.
    void restartWaitsThreeSecondsBeforeTheCountIsReset()
    {
        Harness h;
        auto &service = h.make();
        service.start();
        h.timeoutClock->advance(30s);
        h.loopClock->advance(60s);
        h.timeoutClock->advance(30s);
        settle();
        QCOMPARE(h.recoverCount, 1);
        // Still 2 although the restart has been requested: the reset belongs to the end of the 3 s
        // wait.
        QCOMPARE(service.consecutiveStalls(), 2);
        h.loopClock->advance(3s - kTick);
        QCOMPARE(service.consecutiveStalls(), 2);
        h.loopClock->advance(kTick);
        QCOMPARE(service.consecutiveStalls(), 0);
        // The reset count does not mean that recognition works again; degraded stays until an
        // attempt ends without a stall.
        QVERIFY(service.isRecognitionDegraded());
        QCOMPARE(service.currentDelay(), Duration(60s));
        h.loopClock->advance(60s - kTick);
        QCOMPARE(h.sessions.sessionCount(), 2);
        h.loopClock->advance(kTick);
        QCOMPARE(h.sessions.sessionCount(), 3);
    }

    // A first hearing leaves a confirmation pending, with its 10 s pause. A stall in the
    // confirming attempt must drop both, or a later hearing would be counted together with one
    // from before the gap.
    void stallResetsAPendingConfirmation()
    {
        Harness h;
        h.sessions.answer(matchOf(item(u"audd:A"_s)));
        auto &service = h.make();
        service.start();
        settle();
        QVERIFY(!service.confirmationState().isIdle());
        h.loopClock->advance(10s);
        // The 10 s above started the confirming attempt, which has no scripted answer and so runs
        // into its time limit here.
        h.timeoutClock->advance(30s);
        settle();
        QCOMPARE(service.confirmationState(), ConfirmationState::idle());
        QCOMPARE(service.currentDelay(), Duration(60s));
    }

    // The same reset as after a stall, but through an ordinary error, which must leave the stall
    // count at 0.
    void otherErrorResetsAPendingConfirmation()
    {
        Harness h;
        h.sessions.answer(matchOf(item(u"audd:A"_s)));
        h.sessions.answer(otherError());
        auto &service = h.make();
        service.start();
        settle();
        h.loopClock->advance(10s);
        QCOMPARE(service.confirmationState(), ConfirmationState::idle());
        QCOMPARE(service.currentDelay(), Duration(60s));
        QCOMPARE(service.consecutiveStalls(), 0);
    }

    // A stall error can come from a revoked microphone. In that case the service stops and points
    // to the permissions instead of counting a stall and trying again.
    void stallErrorWithTheMicrophoneRevokedStops()
    {
        Harness h;
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        // Revoked after the start had passed its own check, so the loss can be found only while
        // the stall error is handled.
        h.microphone = MicrophoneAuthorizationStatus::denied;
        QVERIFY(h.sessions.resolveOldest(stallError()));
        settle();
        QVERIFY(!service.isListening());
        QVERIFY(!service.hasRecognitionTask());
        QVERIFY(service.isMicrophonePermissionDenied());
        QCOMPARE(service.consecutiveStalls(), 0);
        // Stopping does not touch the generation; it goes up with the next successful start.
        QCOMPARE(service.generation(), quint64(1));
        QCOMPARE(h.sharedKeys->value(RecognitionSettings::selectedSettingsTab()), u"permissions"_s);
        QCOMPARE(h.showSettingsCount, 1);
        QVERIFY(logsAre(log, { kStart, kStop, kMicrophoneLost }));
        // Runs out what may still be scheduled on both clocks. The count of one result call shows
        // that neither a pause nor a time limit brings the stopped service back.
        h.loopClock->run();
        h.timeoutClock->run();
        QCOMPARE(h.sessions.count(Call::result), 1);
    }

    // Stops in the middle of the second, confirming attempt. The pending confirmation and the
    // short pause are discarded, while the last match is kept.
    void stopWhileAnAttemptAwaitsItsResult()
    {
        Harness h;
        // Scripted for the first attempt alone, so the second one is still waiting when stop()
        // comes.
        h.sessions.answer(matchOf(item(u"audd:A"_s)));
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        settle();
        h.loopClock->advance(10s);
        service.stop();
        settle();
        // Both attempts use the same session, so its calls show prepare and result twice; the
        // cancel comes from stop().
        QCOMPARE(h.sessions.calls(0),
            (QList<Call> { Call::prepare, Call::result, Call::prepare, Call::result, Call::cancel }));
        QVERIFY(!service.isListening());
        QVERIFY(!service.hasCurrentSession());
        QCOMPARE(service.generation(), quint64(1));
        QCOMPARE(service.consecutiveStalls(), 0);
        QCOMPARE(service.confirmationState(), ConfirmationState::idle());
        QCOMPARE(service.currentDelay(), Duration(60s));
        QVERIFY(service.lastMatch().has_value());
        h.loopClock->run();
        h.timeoutClock->run();
        QCOMPARE(h.sessions.count(Call::result), 2);
        QVERIFY(logsAre(log, { kStart, u"Potential match: \"Song\" by Artist (1/2, confirming...)"_s, kStop }));
    }

    // The stop arrives from inside prepare, before a result has been requested. The attempt has to
    // look at its state again after prepare returns: the calls must go from prepare straight to
    // cancel, with no result between them.
    void stopDuringPrepareEndsTheAttempt()
    {
        Harness h;
        auto &service = h.make();
        // Set before start(), because start() itself runs the first prepare.
        h.sessions.setPrepareHook([&service] { service.stop(); });
        service.start();
        settle();
        QCOMPARE(h.sessions.calls(0), (QList<Call> { Call::prepare, Call::cancel }));
        QVERIFY(!service.isListening());
    }

    // Both rows let an outcome of generation 1 be handled when generation 2 is already running.
    // With the microphone authorized it could wrongly count as a stall; with it denied it could
    // wrongly stop the new run.
    void staleOutcomeAfterStopAndStart_data()
    {
        QTest::addColumn<MicrophoneAuthorizationStatus>("answer");
        QTest::newRow("stall of the old run is not counted") << MicrophoneAuthorizationStatus::authorized;
        QTest::newRow("microphone loss of the old run does not stop the new one")
            << MicrophoneAuthorizationStatus::denied;
    }

    void staleOutcomeAfterStopAndStart()
    {
        QFETCH(MicrophoneAuthorizationStatus, answer);
        Harness h;
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        // Between the old attempt's stall error and its handling, the user switches off and on.
        h.microphoneHook = [&] {
            service.stop();
            // The new start needs an authorized microphone to go through. The row's own answer is
            // put in place afterwards, so that it stands when the old attempt's handling goes on.
            h.microphone = MicrophoneAuthorizationStatus::authorized;
            service.start();
            h.microphone = answer;
        };
        QVERIFY(h.sessions.resolveOldest(stallError()));
        settle();
        QVERIFY(service.isListening());
        QCOMPARE(service.generation(), quint64(2));
        QCOMPARE(service.consecutiveStalls(), 0);
        QVERIFY(!service.isMicrophonePermissionDenied());
        QCOMPARE(h.showSettingsCount, 0);
        // Neither a stall line nor a microphone line appears: the old outcome is dropped without
        // being reported.
        QVERIFY(logsAre(log, { kStart, kStop, kStart }));
        // The new run goes on with a session of its own.
        QCOMPARE(h.sessions.sessionCount(), 2);
        QCOMPARE(h.sessions.calls(1), (QList<Call> { Call::prepare, Call::result }));
    }

    // A sample recorded, then no answer from the service: the network or the service stalls,
    // not the capture, which is never restarted for it, however often it happens.
    void aServiceThatDoesNotAnswerIsNoCaptureStall()
    {
        Harness h;
        auto log = serviceLog();
        auto &service = h.make();
        const QString silent = u"🟡 The recognition service did not answer within 30s — the sample was recorded, so the "
                               u"audio capture is left alone"_s;
        // Scripts three attempts that have their sample and wait for the service until cancelled.
        // The fourth attempt, at the end, is not scripted this way, so its time-out counts as a
        // stall of the capture.
        for (int attempt = 1; attempt <= 3; ++attempt)
            h.sessions.awaitServiceUntilCancelled();
        service.start();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            h.timeoutClock->advance(30s);
            settle();
            h.loopClock->run();
            // The time limit is the same 30 s as for a capture stall, but the count stays at 0.
            // Two capture stalls in a row would already have restarted the capture; three of these
            // do not.
            QCOMPARE(service.consecutiveStalls(), 0);
            QVERIFY(!service.isRecognitionDegraded());
            QVERIFY(service.isListening());
        }
        QCOMPARE(h.recoverCount, 0);
        QCOMPARE(h.sessions.count(Call::cancel), 3);
        QVERIFY(logsAre(log, { kStart, silent, silent, silent }));

        // A capture that delivers nothing is still one.
        h.timeoutClock->advance(30s);
        settle();
        QCOMPARE(service.consecutiveStalls(), 1);
    }

    // A session may not react to cancel. The attempt then waits another 5 s on timeoutClock and
    // gives up, so the stall is counted 35 s after its start instead of at 30 s.
    void sessionThatIgnoresCancelDoesNotFreezeTheLoop()
    {
        Harness h;
        h.sessions.ignoreCancel();
        auto log = serviceLog();
        auto &service = h.make();
        service.start();
        h.timeoutClock->advance(30s);
        settle();
        QCOMPARE(h.sessions.calls(0), (QList<Call> { Call::prepare, Call::result, Call::cancel }));
        // The attempt waits a bounded time for the result the cancel should have ended.
        QCOMPARE(service.consecutiveStalls(), 0);
        // At 34.999 s the attempt is still waiting for the cancelled result, and the count is 0;
        // the next millisecond ends the wait and makes it 1.
        h.timeoutClock->advance(5s - kTick);
        QCOMPARE(service.consecutiveStalls(), 0);
        h.timeoutClock->advance(kTick);
        settle();
        QCOMPARE(service.consecutiveStalls(), 1);
        QVERIFY(logsAre(log, { kStart, kFirstTimeout }));
        h.loopClock->advance(60s);
        QCOMPARE(h.sessions.sessionCount(), 2);
        // The abandoned result, when it finally comes, changes nothing.
        h.sessions.releaseIgnoring(matchOf(item(u"audd:late"_s)));
        settle();
        // The late answer is a match, which would show up as the last match if the abandoned
        // attempt were still being listened to. The attempt of the new session goes on waiting,
        // undisturbed.
        QVERIFY(!service.lastMatch().has_value());
        QCOMPARE(service.consecutiveStalls(), 1);
        QCOMPARE(h.sessions.waitingCount(), 1);
    }

    // Old and new runs overlap here: the first session ignores the cancel from stop(), yet the
    // second start() must get its own session without waiting for the old one to end.
    void stopAndStartWhileASessionIgnoresCancel()
    {
        Harness h;
        h.sessions.ignoreCancel();
        auto &service = h.make();
        service.start();
        service.stop();
        service.start();
        settle();
        QCOMPARE(service.generation(), quint64(2));
        QCOMPARE(h.sessions.sessionCount(), 2);
        // The old attempt gives up on its session after the bound and drops its outcome.
        h.timeoutClock->advance(5s);
        // These 5 s also pass for the new attempt, which began at the same clock time. Together
        // with the 25 s below they make up its 30 s limit.
        settle();
        h.sessions.releaseIgnoring(stallError());
        settle();
        QCOMPARE(service.consecutiveStalls(), 0);
        QVERIFY(service.isListening());
        // One result call per run: giving up the old session has not led to an extra attempt.
        QCOMPARE(h.sessions.count(Call::result), 2);
        // The new run's attempt still times out on schedule.
        h.timeoutClock->advance(25s);
        settle();
        QCOMPARE(service.consecutiveStalls(), 1);
    }

    // Without scripted sessions the harness uses the test sessions. Ten minutes is ten times the
    // usual pause, and through it the service must stay listening without a match, a stall or a
    // notification.
    void testSessionsNeverMatch()
    {
        Harness h;
        h.useScriptedSessions = false;
        auto &service = h.make();
        service.start();
        h.loopClock->advance(10min);
        settle();
        QVERIFY(service.isListening());
        QVERIFY(!service.lastMatch().has_value());
        QCOMPARE(service.confirmationState(), ConfirmationState::idle());
        QCOMPARE(service.consecutiveStalls(), 0);
        QVERIFY(h.notifications.isEmpty());
    }

    // Four ways in which an expected start can end. The switch stays on in the one case where the
    // service really listens afterwards.
    void theLaunchsStartShowsTheSwitchOnUntilItEnds_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("listening");
        QTest::newRow("started") << u"start"_s << true;
        QTest::newRow("started without the microphone") << u"refused start"_s << false;
        QTest::newRow("switched off by the user") << u"stop"_s << false;
        QTest::newRow("not started after all") << u"withdrawn"_s << false;
    }

    // Before the launch's start has run, expectStart(true) already shows the switch as on,
    // although nothing is listening. Whatever happens next must end the expectation, after which
    // the switch follows isListening() again.
    void theLaunchsStartShowsTheSwitchOnUntilItEnds()
    {
        QFETCH(QString, end);
        QFETCH(bool, listening);
        Harness h;
        auto &service = h.make();
        QSignalSpy switchedOn(&service, &MusicRecognitionService::isSwitchedOnChanged);
        service.expectStart(true);
        QVERIFY(service.isSwitchedOn());
        QVERIFY(service.isStartExpected());
        QVERIFY(!service.isListening());
        QCOMPARE(switchedOn.count(), 1);

        if (end == u"start") {
            service.start();
        } else if (end == u"refused start") {
            h.microphone = MicrophoneAuthorizationStatus::denied;
            service.start();
        } else if (end == u"stop") {
            // Nothing is running yet, but stop() still has an effect: it withdraws the expected
            // start, so the switch goes off.
            service.stop();
        } else {
            service.expectStart(false);
        }
        QVERIFY(!service.isStartExpected());
        QCOMPARE(service.isListening(), listening);
        QCOMPARE(service.isSwitchedOn(), listening);
        // Told once for each change of what the switch shows.
        QCOMPARE(switchedOn.count(), listening ? 1 : 2);
        QCOMPARE(switchedOn.last().at(0).toBool(), listening);
    }

    // Assigning a value a field already has must stay silent. stop() on a service that was not
    // started resets everything to what it was, so the three spies stay at 0.
    void trackedFieldsReportOnlyChanges()
    {
        Harness h;
        auto &service = h.make();
        QSignalSpy listening(&service, &MusicRecognitionService::isListeningChanged);
        QSignalSpy delay(&service, &MusicRecognitionService::currentDelayChanged);
        QSignalSpy confirmation(&service, &MusicRecognitionService::confirmationStateChanged);
        service.stop();
        QCOMPARE(listening.count(), 0);
        QCOMPARE(delay.count(), 0);
        QCOMPARE(confirmation.count(), 0);
        service.start();
        service.stop();
        // One change to listening and one back. The earlier stop() has added nothing to this
        // count.
        QCOMPARE(listening.count(), 2);
    }
};

// Registers the class with the test runner. The .moc include has to follow the class: with
// Q_OBJECT in a .cpp file, the code moc generates must be compiled in this same file, where the
// class is defined.
TUNESTEAD_TEST(MusicRecognitionServiceTest)
#include "music_recognition_service_test.moc"
