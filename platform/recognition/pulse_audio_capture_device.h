#pragma once

#include "platform/recognition/audio_capture_device.h"

#include <memory>

namespace tunestead {

/// The system's default audio input through libpulse (PulseAudio, or PipeWire's stand-in for
/// it). Every `start()` makes a connection of its own to the audio server, on a worker thread,
/// so a server that restarted is found again by the next start; the GUI thread never waits on
/// the server. The server converts to the recognition format: 16-bit mono at 16 kHz.
class PulseAudioCaptureDevice : public AudioCaptureDevice
{
    Q_OBJECT

public:
    /// What the server offers for capture.
    enum class Inputs
    {
        /// At least one input that is not a monitor of an output.
        available,
        none,
        /// No audio server answered.
        noServer
    };

    explicit PulseAudioCaptureDevice(QObject *parent = nullptr);
    ~PulseAudioCaptureDevice() override;

    /// Starts connecting and answers true; a failure to connect follows as `streamLost`.
    bool start() override;
    void stop() override;
    bool isActive() const override;
    QAudioFormat format() const override;
    QString errorString() const override { return m_error; }
    /// Connects afresh and waits, up to a short bound, for the first audio.
    bool probe() override;
    bool audioServerMissing() const override { return m_serverMissing; }

    /// Asks the server, waiting up to a short bound. Safe from any thread.
    static Inputs inputs();

    /// The factory of the application's capture pipeline.
    static AudioCaptureDeviceFactory factory();

private:
    class Stream;

    void lose(quint64 generation, bool serverMissing, const QString &reason);

    std::unique_ptr<Stream> m_stream;
    /// Raised by every start and stop, so what an older stream posted late is dropped.
    quint64 m_generation = 0;
    bool m_serverMissing = false;
    QString m_error;
};

} // namespace tunestead
