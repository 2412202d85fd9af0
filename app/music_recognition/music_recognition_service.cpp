/*
 * Runs the listening loop: start() checks both permissions and spawns runLoop(), which alternates
 * one recognition attempt with one pause until its token is cancelled. An attempt races the
 * session's result against a time-out, and dispatchOutcome() sorts what comes back into service
 * silence, stall, match, no match or error. These outcomes set the flags and the delay from which
 * the loop then picks its kind of pause. Coroutines may resume after the service is gone or
 * restarted, so they check a QPointer and the token after waits, and compare the generation they
 * began with before changing state.
 */
#include "app/music_recognition/music_recognition_service.h"

#include "app/music_recognition/music_recognition_log.h"
#include "app/music_recognition/recognition_settings.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "kit/async/race.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/events/notification_center.h"
#include "kit/settings/settings.h"
#include "platform/recognition/recognition_error.h"
#include "platform/recognition/recognition_keychain_store.h"
#include "platform/recognition/sample_identifier.h"

#include <QPointer>
#include <QScopeGuard>

namespace tunestead {

Q_LOGGING_CATEGORY(lcMusicRecognitionService, TUNESTEAD_BUNDLE_ID ".MusicRecognitionService")

void logMusicRecognition(LogLevel level, LogMark marker, const QString &message, const char *function, int line)
{
    writeLogLine(lcMusicRecognitionService, level, marker, message,
        QStringLiteral("App/Music Recognition/MusicRecognitionService"), function, line);
}

namespace {

void logInfo(const QString &message, const char *function, int line)
{
    logMusicRecognition(LogLevel::info, LogMark::none, message, function, line);
}

// Warnings are written at level error; the mark is what tells them apart as warnings.
void logWarning(const QString &message, const char *function, int line)
{
    logMusicRecognition(LogLevel::error, LogMark::warning, message, function, line);
}

// Just these two statuses count as a refusal; with another one, start() goes on to the library
// check.
bool isRefused(MicrophoneAuthorizationStatus status)
{
    return status == MicrophoneAuthorizationStatus::restricted || status == MicrophoneAuthorizationStatus::denied;
}

QString number(qint64 value)
{
    return QString::number(value);
}

} // namespace

// What the race in performRecognition() yields. With timedOut set, result is a mere filler that
// dispatchOutcome() does not read; serviceSilent has a meaning only together with timedOut.
struct MusicRecognitionService::RecognitionOutcome
{
    bool timedOut = false;
    SessionResult result;
    /// The time-out came while the session had its sample and waited for the service.
    bool serviceSilent = false;
};

MusicRecognitionService::Environment MusicRecognitionService::Environment::live()
{
    return {
        .clock = std::make_shared<LiveClock>(),
        .date = DateGenerator::live(),
        .uuid = UUIDGenerator::live(),
        .settings = &Settings::standard(),
        .sharedKeys = &Settings::inMemory(),
        .errorHandler = std::make_shared<SentryReporter>(),
        .notificationCenter = &NotificationCenter::defaultCenter(),
    };
}

// Members are initialised in the order of their declaration, not of this list. m_clock has to be
// declared before m_environment, or it would be copied from an environment already moved away.
MusicRecognitionService::MusicRecognitionService(Environment environment, QObject *parent)
    : QObject(parent)
    , m_persistence(dependency<RecognitionPersistence>())
    , m_sessionProvider(dependency<MusicRecognitionSessionProviderKey>())
    , m_clock(environment.clock)
    , m_timeoutClock(dependency<RecognitionTimeoutClockKey>())
    , m_shazamdRecovery(dependency<ShazamdRecoveryKey>())
    , m_micPermissionChecker(dependency<MicrophonePermissionCheckerKey>())
    , m_audioServerPresence(dependency<AudioServerPresenceKey>())
    , m_recognitionKeychain(dependency<RecognitionKeychainStore>())
    , m_musicKitAuthChecker(dependency<MusicKitAuthorizationCheckerKey>())
    , m_channelRegistry(dependency<RecognitionChannelRegistry>())
    , m_publishing(dependency<RecognitionPublishing>())
    , m_baselineQueue(dependency<RecognitionBaselineQueue>())
    , m_windowOpener(dependency<RecognitionWindowOpener>())
    , m_environment(std::move(environment))
{
}

MusicRecognitionService::~MusicRecognitionService()
{
    // The loop holds the service only weakly: cancelled here, it ends at its next resumption.
    if (m_recognitionTask)
        m_recognitionTask->cancel();
    // The member is emptied before cancel() runs, so code reached from that call finds no current
    // session.
    if (auto session = std::exchange(m_currentSession, nullptr))
        session->cancel();
}

MusicRecognitionService &MusicRecognitionService::shared()
{
    // Kept until exit on purpose: views and the delegate hold it for the whole run.
    static MusicRecognitionService *instance = new MusicRecognitionService(Environment::live());
    return *instance;
}

// Starts the loop if none is running and both permissions allow it. A refusal opens the
// permissions tab and leaves the generation as it was.
void MusicRecognitionService::start()
{
    // Whatever comes of it, the launch's start is no longer awaited.
    const auto expectationEnds = qScopeGuard([this] { setSwitchState(m_isListening, false); });
    // A running loop is left alone. The scope guard still clears the expectation, and it reads
    // m_isListening only on leaving, so after a successful start it passes true.
    if (m_recognitionTask)
        return;
    const MicrophoneAuthorizationStatus microphone = m_micPermissionChecker.authorizationStatus();
    const MusicKitAuthorizationStatus library = m_musicKitAuthChecker.currentStatus();
    const bool libraryAuthorized = library == MusicKitAuthorizationStatus::authorized;
    // The microphone is checked first; if the library is not authorized either, both warnings are
    // logged but the tab is opened once.
    if (isRefused(microphone)) {
        setMicrophonePermissionDenied(true);
        logWarning(QStringLiteral("Microphone permission denied — cannot start recognition"), "start()", __LINE__);
        if (!libraryAuthorized)
            logWarning(
                QStringLiteral("Catalog look-ups not authorized — cannot start recognition"), "start()", __LINE__);
        selectPermissionsTab();
        return;
    }
    if (!libraryAuthorized) {
        logWarning(QStringLiteral("Catalog look-ups not authorized — cannot start recognition"), "start()", __LINE__);
        selectPermissionsTab();
        return;
    }
    setMicrophonePermissionDenied(false);
    // Marks a new run, so that leftovers of an earlier one can be told apart: a restartDaemon()
    // begun in run 4 that resumes after this line finds 5 and leaves the new stall count alone.
    setGeneration(m_generation + 1);
    logInfo(QStringLiteral("Starting music recognition service"), "start()", __LINE__);
    setSwitchState(true, false);
    // QCoro tasks start eagerly, so the first attempt begins inside the runLoop() call below. The
    // generation and the listening flag must be set by then.
    m_recognitionTask.emplace();
    spawn(runLoop(m_recognitionTask->token()), QStringLiteral("MusicRecognitionService.recognitionTask"));
}

// Cancels the loop and the session and returns the state to idle without waiting for the loop,
// which ends at its next token check. The generation stays as it is until the next start(), so a
// finished run is recognised by its token, not by its number.
void MusicRecognitionService::stop()
{
    logInfo(QStringLiteral("Stopping music recognition service"), "stop()", __LINE__);
    if (m_recognitionTask) {
        m_recognitionTask->cancel();
        m_recognitionTask.reset();
    }
    if (m_currentSession) {
        // The local copy keeps the session alive through cancel(), even if that call leads back
        // here and empties the member.
        const auto session = m_currentSession;
        session->cancel();
        m_currentSession.reset();
    }
    // The setters signal only real changes, so calling stop() a second time in a row logs but
    // emits nothing.
    setSwitchState(false, false);
    setRecognitionDegraded(false);
    setAudioServerMissing(false);
    setServiceProblem(std::nullopt);
    m_lastStallCause.clear();
    m_waitsForCredentials = false;
    setConfirmationState(ConfirmationState::idle());
    setCurrentDelay(normalDelay);
    setConsecutiveStalls(0);
}

// Alternates attempts and pauses. The clock is copied because a sleep may outlast the service;
// after a wait, members may be touched only once guard has been checked.
QCoro::Task<void> MusicRecognitionService::runLoop(CancellationToken token)
{
    QPointer<MusicRecognitionService> guard(this);
    const std::shared_ptr<Clock> clock = m_clock;
    while (!token.isCancelled() && guard) {
        // Must be read before the attempt. Read afterwards, it would already include a change made
        // during the attempt, and pauseUntilCredentialsArrive() would wait for yet another.
        const quint64 seenChanges = m_recognitionKeychain ? m_recognitionKeychain->changeCount() : 0;
        co_await performRecognition(token);
        if (token.isCancelled() || !guard)
            co_return;
        const Duration delay = m_currentDelay;
        // A sleep cut short by cancellation is not an error: the loop ends at its next check.
        if (m_isAudioServerMissing)
            co_await pauseUntilAudioServerReturns(delay, token);
        else if (m_waitsForCredentials)
            co_await pauseUntilCredentialsArrive(delay, seenChanges, token);
        else
            co_await clock->sleep(delay, token);
    }
}

// Splits the pause into steps and asks after each whether the audio server answers, returning
// early if it does. With a delay of 60 s and a poll interval of 25 s, for example, the steps would
// be 25, 25 and 10 s.
QCoro::Task<void> MusicRecognitionService::pauseUntilAudioServerReturns(Duration delay, CancellationToken token)
{
    QPointer<MusicRecognitionService> guard(this);
    const std::shared_ptr<Clock> clock = m_clock;
    const std::function<QCoro::Task<bool>()> isAnswering = m_audioServerPresence.isAnswering;
    const quint64 generation = m_generation;
    Duration left = delay;
    while (left > Duration::zero()) {
        const Duration step = std::min(left, audioServerPollInterval);
        const bool slept = co_await clock->sleep(step, token);
        if (!slept || token.isCancelled() || !guard)
            co_return;
        left -= step;
        // The flag may have been cleared or a new run begun during the sleep; the reason for this
        // pause is then gone.
        if (!m_isAudioServerMissing || generation != m_generation)
            co_return;
        bool back = false;
        if (isAnswering) {
            // A probe that throws counts as no answer: back stays false and the polling goes on
            // with the next step.
            try {
                QCoro::Task<bool> asking = isAnswering();
                back = co_await std::move(asking);
            } catch (...) {
            }
        }
        // Asking was a wait too, so the service may be gone by now; m_generation must not be read
        // before this check.
        if (token.isCancelled() || !guard)
            co_return;
        if (back && generation == m_generation) {
            // The views stop saying it at once, and the next attempt follows now, not a minute on.
            logInfo(QStringLiteral("The audio server is back — listening resumes"), "performRecognition()", __LINE__);
            setAudioServerMissing(false);
            co_return;
        }
    }
}

namespace {

/// Ends `pause` once the keychain has changed so that the chosen service has its credentials;
/// returns when `pause` ends either way.
QCoro::Task<void> endPauseWhenCredentialsArrive(
    std::shared_ptr<KeychainStore> keychain, const Settings *settings, CancellationSource pause)
{
    // pause is a copy, yet cancelling it has to end the caller's sleep: this relies on copies of a
    // CancellationSource sharing one state.
    const CancellationToken token = pause.token();
    while (!token.isCancelled()) {
        const bool changed = co_await keychain->changed(token);
        if (!changed)
            co_return;
        // A change may concern some other entry, so the setup is checked again and the watch goes
        // on while something is missing. Without settings there is nothing to check, and the first
        // change ends the pause.
        if (!settings || !SampleIdentifier::missingSetup(*settings, *keychain)) {
            pause.cancel();
            co_return;
        }
    }
}

} // namespace

// Runs a sleep and a keychain watch side by side on one shared cancellation source, so that
// whichever finishes first ends the other. Without a keychain it is a plain sleep.
QCoro::Task<void> MusicRecognitionService::pauseUntilCredentialsArrive(
    Duration delay, quint64 seenChanges, CancellationToken token)
{
    QPointer<MusicRecognitionService> guard(this);
    const std::shared_ptr<Clock> clock = m_clock;
    if (!m_recognitionKeychain) {
        co_await clock->sleep(delay, token);
        co_return;
    }
    // A change while the sample ran (an unlock as it read the keyring) is not waited for again.
    const Settings *settings = m_environment.settings;
    // If the count was 3 before the attempt and is 4 now, the keychain changed in between; with
    // nothing missing any more, the loop goes straight to its next attempt.
    if (m_recognitionKeychain->changeCount() != seenChanges
        && (!settings || !SampleIdentifier::missingSetup(*settings, *m_recognitionKeychain))) {
        logInfo(QStringLiteral("The recognition credentials can be read — listening resumes"), "performRecognition()",
            __LINE__);
        co_return;
    }
    // Built on the loop's token, so that stopping the service ends the sleep and the watch as
    // well.
    CancellationSource pause(token);
    QCoro::Task<void> watching = endPauseWhenCredentialsArrive(m_recognitionKeychain, m_environment.settings, pause);
    const CancellationToken pauseToken = pause.token();
    const bool slept = co_await clock->sleep(delay, pauseToken);
    // Needed when the sleep ran its full length: without it, the wait for the watcher below would
    // last until the next keychain change.
    pause.cancel();
    co_await std::move(watching);
    // A sleep cut short while the loop's own token is still live can only have been ended by the
    // watcher.
    if (!slept && !token.isCancelled() && guard)
        logInfo(QStringLiteral("The recognition credentials can be read — listening resumes"), "performRecognition()",
            __LINE__);
}

// Makes one attempt and passes its outcome on with the generation it began in. The session is
// reused from attempt to attempt until a stall, a silent service or stop() drops it; the local
// copies keep it and the clock alive during the waits.
QCoro::Task<void> MusicRecognitionService::performRecognition(CancellationToken token)
{
    QPointer<MusicRecognitionService> guard(this);
    const quint64 generation = m_generation;
    if (!m_currentSession)
        m_currentSession = m_sessionProvider->createSession();
    const std::shared_ptr<MusicRecognitionSession> session = m_currentSession;
    const std::shared_ptr<Clock> timeoutClock = m_timeoutClock;

    RecognitionOutcome outcome;
    try {
        // Preparation lies outside the race, so attemptTimeout starts counting only once it is
        // done.
        co_await session->prepare();
        if (token.isCancelled() || !guard)
            co_return;

        std::function<QCoro::Task<RecognitionOutcome>(CancellationToken)> resultChild
            = [session](CancellationToken) -> QCoro::Task<RecognitionOutcome> {
            // A lambda coroutine reads its captures from the closure object, not from its own
            // frame, so the closure must live until this child has ended.
            SessionResult result = co_await session->result();
            co_return RecognitionOutcome { false, std::move(result) };
        };
        std::function<QCoro::Task<RecognitionOutcome>(CancellationToken)> timeoutChild
            = [session, timeoutClock](CancellationToken childToken) -> QCoro::Task<RecognitionOutcome> {
            const bool elapsed = co_await timeoutClock->sleep(attemptTimeout, childToken);
            // Lost the race: whatever this produces is never read.
            if (!elapsed || childToken.isCancelled())
                co_return RecognitionOutcome { false, SessionResult::noMatch() };
            // Asked before cancel(), which may end the very wait that this reports.
            const bool serviceSilent = session->awaitsService();
            session->cancel();
            co_return RecognitionOutcome { true, SessionResult::noMatch(), serviceSilent };
        };
        // The wait for the loser is bounded: a session that ignores cancel() must not hold the
        // loop forever; its late result is dropped.
        const LoserBound loserBound { timeoutClock.get(), abandonedResultBound };
        outcome = co_await race<RecognitionOutcome>(std::move(resultChild), std::move(timeoutChild), token, loserBound);
    } catch (const std::exception &error) {
        // A session must answer failures as results; one that throws still must not end the loop.
        outcome = RecognitionOutcome { false,
            SessionResult::error(
                QStringLiteral(TUNESTEAD_BUNDLE_ID ".recognition"), -1, QString::fromUtf8(error.what())) };
    }
    if (token.isCancelled() || !guard)
        co_return;
    co_await dispatchOutcome(std::move(outcome), generation, token);
}

// The order of the cases matters: silence is a special kind of time-out and must be tested before
// it, and stalls are taken out before the rest counts as a normal outcome.
QCoro::Task<void> MusicRecognitionService::dispatchOutcome(
    RecognitionOutcome outcome, quint64 generation, CancellationToken token)
{
    // Cleared first, so that the credentials pause follows only if this very attempt failed for
    // lack of them.
    m_waitsForCredentials = false;
    if (outcome.timedOut && outcome.serviceSilent) {
        handleServiceSilence(generation);
        co_return;
    }
    if (outcome.timedOut) {
        const bool restart = handleStall(StallCause::timeout, generation);
        if (restart)
            co_await restartDaemon(generation, token);
        co_return;
    }
    const SessionResult &result = outcome.result;
    if (result.isError() && result.asError().isStall()) {
        if (generation == m_generation) {
            // The stall's own words (no audio server, the server's error) go to the log when they
            // say something new; the counting lines below say only that it stalled.
            const QString cause = result.asError().description;
            // A cause is logged when it differs from the previous stall's, so three stalls in a
            // row with the same words give one line. noteNormalOutcome() forgets the cause, and
            // the next stall may log it again.
            if (cause != m_lastStallCause && cause != SessionError::stalled().description)
                logWarning(QStringLiteral("The attempt stalled: ") + cause, "performRecognition()", __LINE__);
            m_lastStallCause = cause;
            // Set before the loop chooses its pause: when true, runLoop() polls for the server
            // instead of sleeping the whole delay.
            setAudioServerMissing(result.asError().noAudioServer);
        }
        // A stall may come from a permission withdrawn during the run. That is checked before
        // counting, because restarting the capture would not bring the permission back.
        const MicrophoneAuthorizationStatus microphone = m_micPermissionChecker.authorizationStatus();
        if (isRefused(microphone)) {
            handleMicrophoneLoss(generation);
            co_return;
        }
        const bool restart = handleStall(StallCause::stallError, generation);
        if (restart)
            co_await restartDaemon(generation, token);
        co_return;
    }

    // An error that is not a stall also counts as normal here: it shows that the capture works, so
    // the stall count returns to zero.
    noteNormalOutcome(generation);
    // noteNormalOutcome() returns early only for itself, so an outdated outcome has to be turned
    // away here once more.
    if (generation != m_generation)
        co_return;
    // An attempt that reached the service ends a problem in reaching it; an error says whether
    // it is still there.
    setServiceProblem(unreachableServiceText(result));
    if (result.isMatch()) {
        // Not awaited: the loop goes on to its pause. The handling runs eagerly up to its first
        // wait, so a first hearing has already shortened the pause the loop reads next.
        spawn(handleMatch(result.asMatch(), generation), QStringLiteral("MusicRecognitionService.handleMatch"));
    } else if (result.isNoMatch()) {
        resetConfirmation();
    } else {
        logWarning(
            QStringLiteral("Recognition error: ") + result.asError().description, "performRecognition()", __LINE__);
        resetConfirmation();
        const SessionError &error = result.asError();
        m_waitsForCredentials = error.domain == RecognitionError::domain()
            && error.code == qint64(RecognitionError::Code::missingCredentials);
    }
}

// Handles a time-out that came after the sample was recorded. It does not add to the stall count
// but clears it, so a slow service never leads to a capture restart.
void MusicRecognitionService::handleServiceSilence(quint64 generation)
{
    if (generation != m_generation)
        return;
    // The time-out has already cancelled this session; dropping it makes the next attempt create a
    // fresh one.
    m_currentSession.reset();
    // The capture delivered its sample: it is not what stalls, and is left alone.
    noteNormalOutcome(generation);
    resetConfirmation();
    logWarning(QStringLiteral("The recognition service did not answer within ")
            + number(std::chrono::duration_cast<std::chrono::seconds>(attemptTimeout).count())
            + QStringLiteral("s — the sample was recorded, so the audio capture is left alone"),
        "performRecognition()", __LINE__);
}

// Counts one stall and returns whether the caller should now restart the capture. If
// stallsBeforeRestart were 3, stalls 1 and 2 would return false and the third true. An outdated
// generation counts nothing and returns false.
bool MusicRecognitionService::handleStall(StallCause cause, quint64 generation)
{
    if (generation != m_generation)
        return false;
    setConsecutiveStalls(m_consecutiveStalls + 1);
    m_currentSession.reset();
    resetConfirmation();
    const qint64 count = m_consecutiveStalls;
    if (count < stallsBeforeRestart) {
        if (cause == StallCause::timeout)
            logWarning(QStringLiteral("Recognition timed out after ")
                    + number(std::chrono::duration_cast<std::chrono::seconds>(attemptTimeout).count())
                    + QStringLiteral("s — cancelling session to recover"),
                "performRecognition()", __LINE__);
        else
            logWarning(QStringLiteral("Recognition service error 202 (") + number(count) + u'/'
                    + number(stallsBeforeRestart) + QStringLiteral(") — possible audio capture stall"),
                "performRecognition()", __LINE__);
    } else {
        setRecognitionDegraded(true);
        if (cause == StallCause::timeout)
            logWarning(QStringLiteral("Recognition timed out ") + number(count)
                    + QStringLiteral(" times — killing the audio capture to recover"),
                "performRecognition()", __LINE__);
        else
            logWarning(QStringLiteral("Recognition service error 202 repeated ") + number(count)
                    + QStringLiteral(" times — killing the audio capture to recover"),
                "performRecognition()", __LINE__);
    }
    // The comparison is not for equality: after a failed recovery the count is kept, so the next
    // stall is above the limit and asks for a restart again.
    return count >= stallsBeforeRestart;
}

// Tries to recover the capture and then gives it restartPause to come back, before the loop's
// usual delay. The stall count is cleared only if recovery succeeded and the run is still the
// same.
QCoro::Task<void> MusicRecognitionService::restartDaemon(quint64 generation, CancellationToken token)
{
    QPointer<MusicRecognitionService> guard(this);
    const std::shared_ptr<Clock> clock = m_clock;
    const bool recovered = m_shazamdRecovery.recover();
    // The result of the sleep can be ignored: a cancelled one merely ends sooner, and the loop
    // checks the token itself.
    co_await clock->sleep(restartPause, token);
    if (!guard)
        co_return;
    // The degraded flag stays until the next normal outcome.
    if (recovered && generation == m_generation && m_consecutiveStalls != 0)
        setConsecutiveStalls(0);
}

// Called from within the loop's own coroutine: stop() cancels the token, and runLoop() ends when
// control returns to it. The denied flag survives stop() and is cleared by the next start() that
// passes both checks.
void MusicRecognitionService::handleMicrophoneLoss(quint64 generation)
{
    if (generation != m_generation)
        return;
    setMicrophonePermissionDenied(true);
    stop();
    logWarning(QStringLiteral("Microphone permission denied — stopping recognition"), "performRecognition()", __LINE__);
    selectPermissionsTab();
}

void MusicRecognitionService::noteNormalOutcome(quint64 generation)
{
    if (generation != m_generation)
        return;
    // The message needs the old count, so it is logged before the count is cleared.
    if (m_consecutiveStalls >= 1) {
        logInfo(QStringLiteral("Recognition recovered after ") + number(m_consecutiveStalls)
                + QStringLiteral(" consecutive stall(s)"),
            "performRecognition()", __LINE__);
        setConsecutiveStalls(0);
    }
    setRecognitionDegraded(false);
    setAudioServerMissing(false);
    m_lastStallCause.clear();
}

// Drops a half-confirmed match together with its delay; the two belong together, since a first
// hearing shortens the pause.
void MusicRecognitionService::resetConfirmation()
{
    setConfirmationState(ConfirmationState::idle());
    setCurrentDelay(normalDelay);
}

void MusicRecognitionService::selectPermissionsTab()
{
    // Written before the window is shown, so that the tab is already chosen when it opens.
    m_environment.sharedKeys->setValue(RecognitionSettings::selectedSettingsTab(), QStringLiteral("permissions"));
    m_windowOpener.showSettings();
}

void MusicRecognitionService::setListening(bool value)
{
    setSwitchState(value, m_isStartExpected);
}

// Changes both flags in one step and signals afterwards. When start() turns listening on and the
// expectation off, no slot sees a state in which just one of them has changed.
void MusicRecognitionService::setSwitchState(bool listening, bool startExpected)
{
    const bool wasOn = isSwitchedOn();
    m_isStartExpected = startExpected;
    const bool listeningChanged = std::exchange(m_isListening, listening) != listening;
    if (listeningChanged)
        Q_EMIT isListeningChanged(listening);
    if (wasOn != isSwitchedOn())
        Q_EMIT isSwitchedOnChanged(isSwitchedOn());
}

void MusicRecognitionService::expectStart(bool expected)
{
    setSwitchState(m_isListening, expected);
}

void MusicRecognitionService::setRecognitionDegraded(bool value)
{
    // The member holds the new value before the signal goes out, so a slot that reads it back gets
    // the current state. The similar setters below rely on the same order.
    if (std::exchange(m_isRecognitionDegraded, value) != value)
        Q_EMIT isRecognitionDegradedChanged(value);
}

void MusicRecognitionService::setMicrophonePermissionDenied(bool value)
{
    if (std::exchange(m_isMicrophonePermissionDenied, value) != value)
        Q_EMIT isMicrophonePermissionDeniedChanged(value);
}

// Gives the text only for an unreachable service. Another error, such as missing credentials,
// yields nullopt like a match does, and so clears an earlier problem.
std::optional<QString> MusicRecognitionService::unreachableServiceText(const SessionResult &result)
{
    if (!result.isError())
        return std::nullopt;
    const SessionError &error = result.asError();
    if (error.domain != RecognitionError::domain() || error.code != qint64(RecognitionError::Code::serviceUnreachable))
        return std::nullopt;
    return error.description;
}

void MusicRecognitionService::setServiceProblem(std::optional<QString> problem)
{
    // problem is copied into the member on purpose of the comparison after it: moved, it might
    // have lost its text by then.
    if (std::exchange(m_serviceProblem, problem) != problem)
        Q_EMIT serviceProblemChanged();
}

void MusicRecognitionService::setAudioServerMissing(bool value)
{
    if (std::exchange(m_isAudioServerMissing, value) != value)
        Q_EMIT isAudioServerMissingChanged(value);
}

// An item equal to the last one changes nothing and emits nothing.
void MusicRecognitionService::setLastMatch(const MatchedMediaItem &item)
{
    if (m_lastMatch == item)
        return;
    m_lastMatch = item;
    Q_EMIT lastMatchChanged();
}

void MusicRecognitionService::setConfirmationState(const ConfirmationState &state)
{
    if (m_confirmationState == state)
        return;
    m_confirmationState = state;
    Q_EMIT confirmationStateChanged();
}

void MusicRecognitionService::setCurrentDelay(Duration delay)
{
    if (std::exchange(m_currentDelay, delay) != delay)
        Q_EMIT currentDelayChanged();
}

void MusicRecognitionService::setConsecutiveStalls(qint64 count)
{
    if (std::exchange(m_consecutiveStalls, count) != count)
        Q_EMIT consecutiveStallsChanged(count);
}

// start() raises the number by one, so a new run is signalled even if listening stops and starts
// again in between two looks at it.
void MusicRecognitionService::setGeneration(quint64 generation)
{
    if (std::exchange(m_generation, generation) != generation)
        Q_EMIT generationChanged(generation);
}

} // namespace tunestead

#include "moc_music_recognition_service.cpp"
