#pragma once

#include "app/dependencies/audio_server_presence.h"
#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/dependencies/recognition_timeout_clock.h"
#include "app/music_recognition/confirmation_state.h"
#include "app/music_recognition/music_recognition_session.h"
#include "app/music_recognition/recognition_baseline_queue.h"
#include "app/music_recognition/recognition_channel_registry.h"
#include "app/music_recognition/recognition_publishing.h"
#include "app/music_recognition/recognition_window_opener.h"
#include "app/music_recognition/shazamd_recovery.h"
#include "app/persistence/services/recognition_persistence.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/async/generators.h"
#include "kit/keychain/keychain_store.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

class ErrorHandler;
class NotificationCenter;
class Settings;

/// The recognition loop: while on, it asks the recognition session what is playing, pauses and
/// asks again. It refuses to start without microphone and catalog permission, notices stalled
/// attempts (no result within 30 s, or the stall error) and, from the second stall in a row,
/// marks itself degraded and restarts the capture. A song heard twice in a row with enough
/// confidence is saved as a track and a listen, announced as now playing, handed to publishing,
/// queued for the catalog look-up and announced with "trackRecognized".
///
/// Lives on the application thread; every field is read and written there. The dependencies
/// are resolved once, at construction.
class MusicRecognitionService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(bool isRecognitionDegraded READ isRecognitionDegraded NOTIFY isRecognitionDegradedChanged)
    Q_PROPERTY(
        bool isMicrophonePermissionDenied READ isMicrophonePermissionDenied NOTIFY isMicrophonePermissionDeniedChanged)
    Q_PROPERTY(bool isAudioServerMissing READ isAudioServerMissing NOTIFY isAudioServerMissingChanged)

public:
    /// What the service takes besides its dependency clients.
    struct Environment
    {
        /// The loop's pauses and the pause after a capture restart; how long a song has played.
        std::shared_ptr<Clock> clock;
        /// Now, for the deduplication window of a song saved before this run.
        DateGenerator date;
        /// Keys of hearings without a recognition-service identifier.
        UUIDGenerator uuid;
        /// The user defaults ("minimumConfidence", "deduplicationWindow").
        Settings *settings = nullptr;
        /// The in-memory shared keys ("selectedSettingsTab").
        Settings *sharedKeys = nullptr;
        /// Takes the failures of saving a confirmed track.
        std::shared_ptr<const ErrorHandler> errorHandler;
        /// Where "trackRecognized" is posted.
        NotificationCenter *notificationCenter = nullptr;

        /// The live clock and generators, the standard settings, error tracking and the default
        /// notification centre.
        static Environment live();
    };

    static constexpr Duration normalDelay = std::chrono::seconds(60);
    static constexpr Duration confirmingDelay = std::chrono::seconds(10);
    static constexpr Duration attemptTimeout = std::chrono::seconds(30);
    static constexpr Duration restartPause = std::chrono::seconds(3);
    /// How long an attempt waits, after its time-out, for a session that ignores `cancel()`.
    static constexpr Duration abandonedResultBound = std::chrono::seconds(5);
    static constexpr qint64 stallsBeforeRestart = 2;
    /// While no audio server answers, how often the pause asks whether one is back.
    static constexpr Duration audioServerPollInterval = std::chrono::seconds(5);
    static constexpr int matchesToConfirm = 2;

    explicit MusicRecognitionService(Environment environment, QObject *parent = nullptr);
    ~MusicRecognitionService() override;

    /// The process's one instance, made on first use with the live environment, kept until exit.
    static MusicRecognitionService &shared();

    /// Switches recognition on when the microphone and the catalog allow it; otherwise shows the
    /// permissions tab of the settings window. Returns at once; the loop runs in its own task.
    void start();
    /// Switches recognition off and resets the run state.
    void stop();
    /// The launch will start listening once it has prepared the channels (it waits on the keyring
    /// first): until then `isSwitchedOn()` says so. `start()` and `stop()` end the wait, as does
    /// `expectStart(false)` when the launch will not start it after all.
    void expectStart(bool expected);
    bool isStartExpected() const { return m_isStartExpected; }
    /// What a listening switch shows: listening, or about to start listening at launch.
    bool isSwitchedOn() const { return m_isListening || m_isStartExpected; }

    bool isListening() const { return m_isListening; }
    bool isRecognitionDegraded() const { return m_isRecognitionDegraded; }
    bool isMicrophonePermissionDenied() const { return m_isMicrophonePermissionDenied; }
    /// The last attempt stalled because no audio server answered; cleared by the next attempt
    /// that does not stall, by `stop()`, and as soon as a server answers again: the pause asks
    /// every `audioServerPollInterval` and, once one does, ends early so listening resumes.
    bool isAudioServerMissing() const { return m_isAudioServerMissing; }
    /// What the views show while `isAudioServerMissing` and listening.
    static QString audioServerMissingText()
    {
        return QStringLiteral("No audio server is running — listening resumes when it is back");
    }
    /// Why the last attempt could not reach the recognition service, in its words ("The
    /// recognition service could not be reached: the proxy proxy.lan:3128 refused the
    /// connection (api.audd.io)"); none once an attempt reaches it, and after `stop()`.
    const std::optional<QString> &serviceProblem() const { return m_serviceProblem; }
    /// The first item of the latest match that reached the match handling.
    const std::optional<MatchedMediaItem> &lastMatch() const { return m_lastMatch; }
    const ConfirmationState &confirmationState() const { return m_confirmationState; }
    /// The pause after each attempt.
    Duration currentDelay() const { return m_currentDelay; }
    qint64 consecutiveStalls() const { return m_consecutiveStalls; }
    /// Raised by every start that passes the permission checks; separates runs.
    quint64 generation() const { return m_generation; }
    /// Whether the loop task exists.
    bool hasRecognitionTask() const { return m_recognitionTask.has_value(); }
    bool hasCurrentSession() const { return m_currentSession != nullptr; }

    /// Takes a match of an attempt that began under `generation`: confirms it over two hearings
    /// and saves it. A match of an older run, or one that arrives while off, is ignored.
    QCoro::Task<void> handleMatch(SessionResult::Match match, quint64 generation);
    /// Saves a confirmed item unless it is still the song last saved; fans the listen out.
    /// Failures are logged and reported, never thrown.
    QCoro::Task<void> confirmAndSaveTrack(MatchedMediaItem item);
    /// Starts one now-playing update per enabled, configured channel that takes them; does not
    /// wait for them.
    void dispatchNowPlaying(const Track &track, const ListenEvent &listen);

Q_SIGNALS:
    void isListeningChanged(bool isListening);
    void isSwitchedOnChanged(bool isSwitchedOn);
    void isRecognitionDegradedChanged(bool isRecognitionDegraded);
    void isMicrophonePermissionDeniedChanged(bool isMicrophonePermissionDenied);
    void isAudioServerMissingChanged(bool isAudioServerMissing);
    void serviceProblemChanged();
    void lastMatchChanged();
    void confirmationStateChanged();
    void currentDelayChanged();
    void consecutiveStallsChanged(qint64 consecutiveStalls);
    void generationChanged(quint64 generation);

private:
    enum class StallCause
    {
        timeout,
        stallError
    };
    struct RecognitionOutcome;
    struct Hearing;
    /// The latest confirmation of the song last saved: while the same song keeps being
    /// confirmed, the deduplication window runs from the latest confirmation. Measured on the
    /// loop's clock, which a wall clock set back or forward does not move.
    struct StillPlaying
    {
        QUuid trackID;
        /// The listen the run of confirmations belongs to.
        QUuid listenID;
        Duration lastConfirmedAt;
    };

    QCoro::Task<void> runLoop(CancellationToken token);
    /// The pause while no audio server answers: asks in steps and ends when one does.
    QCoro::Task<void> pauseUntilAudioServerReturns(Duration delay, CancellationToken token);
    /// The pause after a sample that lacked its credentials: it ends as soon as the keyring has
    /// them (an unlock, an Allow, a save), not at the next cycle. `seenChanges`: the keychain's
    /// change count before the sample read it.
    QCoro::Task<void> pauseUntilCredentialsArrive(Duration delay, quint64 seenChanges, CancellationToken token);
    QCoro::Task<void> performRecognition(CancellationToken token);
    QCoro::Task<void> dispatchOutcome(RecognitionOutcome outcome, quint64 generation, CancellationToken token);
    bool handleStall(StallCause cause, quint64 generation);
    /// A time-out while the service was asked: the network or the service, not the capture.
    void handleServiceSilence(quint64 generation);
    QCoro::Task<void> restartDaemon(quint64 generation, CancellationToken token);
    void handleMicrophoneLoss(quint64 generation);
    void noteNormalOutcome(quint64 generation);
    void resetConfirmation();
    void selectPermissionsTab();

    Hearing hearingOf(const MatchedMediaItem &item) const;
    QCoro::Task<bool> isStillPlaying(QUuid trackID, double windowSeconds);
    void reportSaveFailure(const Hearing &hearing, const std::exception &error);

    void setListening(bool value);
    /// Sets both, telling of each change once both are set.
    void setSwitchState(bool listening, bool startExpected);
    void setRecognitionDegraded(bool value);
    void setMicrophonePermissionDenied(bool value);
    void setAudioServerMissing(bool value);
    void setServiceProblem(std::optional<QString> problem);
    static std::optional<QString> unreachableServiceText(const SessionResult &result);
    void setLastMatch(const MatchedMediaItem &item);
    void setConfirmationState(const ConfirmationState &state);
    void setCurrentDelay(Duration delay);
    void setConsecutiveStalls(qint64 count);
    void setGeneration(quint64 generation);

    bool m_isListening = false;
    bool m_isStartExpected = false;
    bool m_isRecognitionDegraded = false;
    bool m_isMicrophonePermissionDenied = false;
    bool m_isAudioServerMissing = false;
    std::optional<QString> m_serviceProblem;
    /// What the latest stall of the run said, so the log tells each cause once.
    QString m_lastStallCause;
    // The last attempt failed for want of the recognition credentials.
    bool m_waitsForCredentials = false;
    std::optional<MatchedMediaItem> m_lastMatch;
    ConfirmationState m_confirmationState;
    Duration m_currentDelay = normalDelay;
    qint64 m_consecutiveStalls = 0;
    quint64 m_generation = 0;

    RecognitionPersistence m_persistence;
    std::shared_ptr<MusicRecognitionSessionProvider> m_sessionProvider;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Clock> m_timeoutClock;
    ShazamdRecovery m_shazamdRecovery;
    MicrophonePermissionChecker m_micPermissionChecker;
    AudioServerPresence m_audioServerPresence;
    std::shared_ptr<KeychainStore> m_recognitionKeychain;
    MusicKitAuthorizationChecker m_musicKitAuthChecker;
    RecognitionChannelRegistry m_channelRegistry;
    RecognitionPublishing m_publishing;
    RecognitionBaselineQueue m_baselineQueue;
    RecognitionWindowOpener m_windowOpener;
    Environment m_environment;

    /// The loop task's cancellation; its presence means the loop runs.
    std::optional<CancellationSource> m_recognitionTask;
    std::shared_ptr<MusicRecognitionSession> m_currentSession;
    std::optional<StillPlaying> m_stillPlaying;
};

} // namespace tunestead
