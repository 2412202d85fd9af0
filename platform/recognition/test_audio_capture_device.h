#pragma once

#include "platform/recognition/audio_capture_device.h"

#include <QAudioFormat>
#include <QMetaType>

#include <memory>

namespace tunestead {

/// A capture device that a test or benchmark feeds by hand, with generated PCM, through the
/// same pipeline the default input uses.
class TestAudioCaptureDevice : public AudioCaptureDevice
{
    Q_OBJECT

public:
    explicit TestAudioCaptureDevice(QAudioFormat format, QObject *parent = nullptr);

    bool start() override;
    void stop() override;
    bool isActive() const override { return m_active; }
    QAudioFormat format() const override { return m_format; }
    QString errorString() const override { return m_error; }

    /// Delivers `pcm` as captured, when the device is active.
    void feed(const QByteArray &pcm);
    /// Delivers `pcm` in chunks of `chunkBytes`, as a device's buffer would.
    void feedInChunks(const QByteArray &pcm, qsizetype chunkBytes);
    /// Ends the stream as if the audio server had dropped it.
    void dropStream(const QString &reason = QStringLiteral("the audio server dropped the stream"));
    /// Makes the next starts fail with `reason` (empty: they succeed again).
    void failStarts(const QString &reason);

    int startCount() const { return m_starts; }
    int stopCount() const { return m_stops; }

private:
    QAudioFormat m_format;
    bool m_active = false;
    QString m_failure;
    QString m_error;
    int m_starts = 0;
    int m_stops = 0;
};

/// Generated PCM for tests and benchmarks.
struct ToneGenerator
{
    /// The common formats: `channels` channels of `sampleFormat` at `rate`.
    static QAudioFormat format(int rate, int channels, QAudioFormat::SampleFormat sampleFormat);
    /// A sine of `frequency` Hz at `amplitude` (0..1 of full scale) in every channel.
    static QByteArray sine(const QAudioFormat &format, double seconds, double frequency, double amplitude);
    /// Digital silence (zero amplitude, the format's centre value).
    static QByteArray silence(const QAudioFormat &format, double seconds);
};

} // namespace tunestead

Q_DECLARE_METATYPE(QAudioFormat::SampleFormat)
