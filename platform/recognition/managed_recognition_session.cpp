/*
 * Runs one recognition as a coroutine: take a hold on the shared capture pipeline, record until
 * the sample is full, the clock runs out or the session is cancelled, give the hold back, then
 * encode the samples and ask the service. prepare() has to come first, or result() answers a
 * stall. Sessions of one provider share a Core, while each keeps its own cancellation source and a
 * flag for its single hold. That flag lets result(), cancel() and the destructor release in
 * whatever order they come.
 */
#include "platform/recognition/managed_recognition_session.h"

#include "kit/deps/dependency_scope.h"
#include "kit/http/http_session.h"
#include "kit/keychain/keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/recognition/capture_pipeline.h"
#include "platform/recognition/level_check.h"
#include "platform/recognition/pulse_audio_capture_device.h"
#include "platform/recognition/recognition_keychain_store.h"
#include "platform/recognition/recognition_service_settings.h"
#include "platform/recognition/sample_identifier.h"
#include "platform/recognition/sample_recording.h"
#include "platform/recognition/wav_encoder.h"

#include <QThread>

namespace tunestead {

namespace {

constexpr Duration kRequestTimeout = std::chrono::seconds(20);

SessionResult stalled(const QString &detail, bool noAudioServer = false)
{
    return SessionResult::error(
        SessionError::stalled(QStringLiteral("audio capture stalled: ") + detail, noAudioServer));
}

} // namespace

struct ManagedRecognitionSession::Core
{
    // The `*clock` given to makeHTTPSession is the member, which is already set; the environment's
    // own pointer has been moved from by then.
    explicit Core(ManagedRecognitionEnvironment environment)
        : clock(std::move(environment.clock))
        , settings(environment.settings)
        , pipeline(std::make_unique<CapturePipeline>(std::move(environment.captureDevice)))
        , identifier(SampleIdentifier::Sources { environment.settings, std::move(environment.keychain),
                         std::move(environment.date) },
              makeHTTPSession(kRequestTimeout, *clock))
    {
    }

    // Declared first: the HTTP session's time-outs run on it.
    std::shared_ptr<Clock> clock;
    Settings *settings;
    std::unique_ptr<CapturePipeline> pipeline;
    SampleIdentifier identifier;
};

ManagedRecognitionEnvironment ManagedRecognitionEnvironment::live()
{
    return {
        .clock = std::make_shared<LiveClock>(),
        .date = DateGenerator::live(),
        .settings = &Settings::standard(),
        .keychain = dependency<RecognitionKeychainStore>(),
        .captureDevice = PulseAudioCaptureDevice::factory(),
    };
}

ManagedRecognitionSession::ManagedRecognitionSession(std::shared_ptr<Core> core)
    : m_core(std::move(core))
{
}

ManagedRecognitionSession::~ManagedRecognitionSession()
{
    // Does nothing when result() or cancel() has already given the hold back.
    releaseCapture();
}

QCoro::Task<void> ManagedRecognitionSession::prepare()
{
    // Nothing opens yet: an open input wakes the process dozens of times a second, so it is
    // open only while result() records.
    if (!isCancelled())
        m_prepared = true;
    co_return;
}

QCoro::Task<SessionResult> ManagedRecognitionSession::result()
{
    // The loop may drop its reference while this runs (a time-out cancels and moves on).
    const std::shared_ptr<ManagedRecognitionSession> self = shared_from_this();
    const std::shared_ptr<Core> core = m_core;
    const CancellationToken token = m_cancellation.token();
    // Checked before m_prepared: a session cancelled early never becomes prepared, and it must
    // answer no match, not a stall.
    if (token.isCancelled())
        co_return SessionResult::noMatch();
    CapturePipeline &pipeline = *core->pipeline;
    if (!m_prepared)
        co_return stalled(QStringLiteral("the session was not prepared"));
    // A failure to open is answered here, where the loop reads it.
    holdCapture();
    if (!pipeline.isOpen()) {
        // The reason is copied out before the release, so the answer does not depend on what
        // releasing does to the pipeline's state.
        const QString why
            = pipeline.lastError().isEmpty() ? QStringLiteral("the audio input is not open") : pipeline.lastError();
        const bool noServer = pipeline.audioServerMissing();
        releaseCapture();
        co_return stalled(why, noServer);
    }
    if (!PcmConverter::canConvert(pipeline.format())) {
        releaseCapture();
        co_return stalled(QStringLiteral("the audio input's format cannot be used"));
    }

    const int seconds = RecognitionServiceSettings::clampedSampleSeconds(
        core->settings->value(RecognitionServiceSettings::recognitionSampleSeconds()));
    // Linked to the session's token, so the sleep below ends early either by cancel() or by the
    // recording's callback. Cancelling this source leaves `token` alone, which is how the check
    // after the sleep tells a full sample from a cancelled session.
    CancellationSource sampleEnded(token);
    SampleRecording recording(pipeline, seconds, [&sampleEnded] { sampleEnded.cancel(); });
    const CancellationToken sampleToken = sampleEnded.token();
    co_await core->clock->sleep(std::chrono::seconds(seconds), sampleToken);
    recording.stop();
    releaseCapture();

    // Cancellation goes first, so a cancelled session answers no match even if its stream was lost
    // as well. A lost stream comes next and is a stall even when some frames had arrived.
    if (token.isCancelled())
        co_return SessionResult::noMatch();
    if (recording.lostStream())
        co_return stalled(*recording.lostStream(), recording.audioServerMissing());
    // No frames at all means the input is not working; frames full of zeros mean it works and the
    // room is quiet, which is no match.
    if (recording.recorder().receivedFrames() == 0)
        co_return stalled(QStringLiteral("no audio arrived during the sample"));
    const QList<qint16> &samples = recording.recorder().samples();
    if (LevelCheck::isSilent(samples))
        co_return SessionResult::noMatch();

    QByteArray wav = WavEncoder::encode(samples, recording.recorder().sampleRate());
    m_awaitsService = true;
    QCoro::Task<SessionResult> identifying = core->identifier.identify(std::move(wav), token);
    SessionResult answer = co_await std::move(identifying);
    m_awaitsService = false;
    // A cancel during the request overrides whatever identify() answered, be it an error or a
    // match.
    if (token.isCancelled())
        co_return SessionResult::noMatch();
    co_return answer;
}

void ManagedRecognitionSession::cancel()
{
    m_cancellation.cancel();
    // Released here and not left to result(), which may resume later; its own release then finds
    // the flag cleared.
    releaseCapture();
}

void ManagedRecognitionSession::holdCapture()
{
    // Reads the old flag and sets it in one step, so a session adds at most one holder to the
    // pipeline.
    if (std::exchange(m_holdsCapture, true))
        return;
    m_core->pipeline->acquire();
}

void ManagedRecognitionSession::releaseCapture()
{
    if (!std::exchange(m_holdsCapture, false))
        return;
    m_core->pipeline->release();
}

ManagedRecognitionSessionProvider::ManagedRecognitionSessionProvider(ManagedRecognitionEnvironment environment)
    : m_core(std::make_shared<ManagedRecognitionSession::Core>(std::move(environment)))
{
}

ManagedRecognitionSessionProvider::~ManagedRecognitionSessionProvider() = default;

std::shared_ptr<ManagedRecognitionSession> ManagedRecognitionSessionProvider::createSession()
{
    // The session shares ownership of the Core, so the pipeline outlives the provider if a session
    // is still around.
    return std::make_shared<ManagedRecognitionSession>(m_core);
}

bool ManagedRecognitionSessionProvider::restartCapture()
{
    CapturePipeline *pipeline = m_core->pipeline.get();
    // A blocking queued call to the current thread would deadlock, so that case restarts directly.
    // From another thread the caller waits until the pipeline's event loop has run the lambda,
    // which also keeps the captured `restarted` alive.
    if (QThread::currentThread() == pipeline->thread())
        return pipeline->restart();
    bool restarted = false;
    QMetaObject::invokeMethod(
        pipeline, [pipeline, &restarted] { restarted = pipeline->restart(); }, Qt::BlockingQueuedConnection);
    return restarted;
}

CapturePipeline &ManagedRecognitionSessionProvider::capturePipeline() const
{
    return *m_core->pipeline;
}

} // namespace tunestead
