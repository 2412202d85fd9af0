#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/async/generators.h"
#include "platform/recognition/audio_capture_device.h"
#include "platform/recognition/session_result.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tunestead {

class CapturePipeline;
class KeychainStore;
class SampleIdentifier;
class Settings;

/// What the live sessions take.
struct ManagedRecognitionEnvironment
{
    /// The sample timer and the request time-outs.
    std::shared_ptr<Clock> clock;
    /// ACRCloud's request timestamps.
    DateGenerator date;
    /// "recognitionService", "recognitionSampleSeconds" and the service hosts.
    Settings *settings = nullptr;
    /// The tokens and keys, under the service "<bundle id>.recognition".
    std::shared_ptr<KeychainStore> keychain;
    /// The audio input the capture pipeline records from.
    AudioCaptureDeviceFactory captureDevice;

    /// The live clock and date, the standard settings, the `RecognitionKeychainStore` in force
    /// and the default audio input.
    static ManagedRecognitionEnvironment live();
};

/// The live recognition session: records a sample from the capture pipeline into memory,
/// encodes it as WAV and asks the chosen recognition service. Lives on the GUI thread.
///
/// - `prepare()` opens nothing: between samples no audio stream runs.
/// - `result()` holds the pipeline, so the input is open, while it records
///   "recognitionSampleSeconds" on the clock, and lets it go before the request. No frames for
///   the whole sample, a lost stream or an input that cannot open answer the stall error; a
///   silent sample answers no match without any request.
/// - `cancel()` stops the recording, aborts the request and gives the hold back; a pending
///   `result()` then answers no match at once. A cancelled session stays cancelled.
class ManagedRecognitionSession : public std::enable_shared_from_this<ManagedRecognitionSession>
{
public:
    /// What the sessions of one provider share: the pipeline, the HTTP session, the identifier.
    struct Core;

    explicit ManagedRecognitionSession(std::shared_ptr<Core> core);
    ~ManagedRecognitionSession();
    ManagedRecognitionSession(const ManagedRecognitionSession &) = delete;
    ManagedRecognitionSession &operator=(const ManagedRecognitionSession &) = delete;

    QCoro::Task<void> prepare();
    QCoro::Task<SessionResult> result();
    void cancel();

    bool isCancelled() const { return m_cancellation.isCancelled(); }
    /// Whether this session holds the capture pipeline open: while it records a sample.
    bool holdsCapture() const { return m_holdsCapture; }
    /// Whether `result()` has recorded its sample and waits for the service's answer.
    bool awaitsService() const { return m_awaitsService; }

private:
    void holdCapture();
    void releaseCapture();

    std::shared_ptr<Core> m_core;
    CancellationSource m_cancellation;
    bool m_prepared = false;
    bool m_holdsCapture = false;
    bool m_awaitsService = false;
};

/// Makes the live sessions, which share one capture pipeline (there is one microphone) but
/// nothing else. `restartCapture()` drops and recreates that pipeline; no process is killed.
class ManagedRecognitionSessionProvider
{
public:
    explicit ManagedRecognitionSessionProvider(ManagedRecognitionEnvironment environment);
    ~ManagedRecognitionSessionProvider();

    std::shared_ptr<ManagedRecognitionSession> createSession();
    /// Tears down the capture pipeline and builds it again; true when restarted. Safe to call
    /// from any thread: the work runs on the pipeline's thread.
    bool restartCapture();

    CapturePipeline &capturePipeline() const;

private:
    std::shared_ptr<ManagedRecognitionSession::Core> m_core;
};

} // namespace tunestead
