/*
 * Plays the part of a capture device and generates the PCM to feed it. A successful start makes
 * the device active, and fed PCM is signalled only while it is; a stop or a dropped stream ends
 * that. A failure reason set beforehand makes starts fail until it is set to empty.
 */
#include "platform/recognition/test_audio_capture_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tunestead {

TestAudioCaptureDevice::TestAudioCaptureDevice(QAudioFormat format, QObject *parent)
    : AudioCaptureDevice(parent)
    , m_format(format)
{
}

bool TestAudioCaptureDevice::start()
{
    // Counted before the failure check, so failed starts are included.
    ++m_starts;
    if (!m_failure.isEmpty()) {
        m_error = m_failure;
        return false;
    }
    m_error.clear();
    m_active = true;
    return true;
}

void TestAudioCaptureDevice::stop()
{
    // Only a stop that ends an active stream counts, not a repeated one or one after a dropped
    // stream.
    if (m_active)
        ++m_stops;
    m_active = false;
}

void TestAudioCaptureDevice::feed(const QByteArray &pcm)
{
    if (m_active)
        Q_EMIT framesCaptured(pcm);
}

void TestAudioCaptureDevice::feedInChunks(const QByteArray &pcm, qsizetype chunkBytes)
{
    // The active flag is read again for each chunk, since a receiver may stop the device while
    // handling one. The last chunk may be short: 10 bytes in chunks of 4 go out as 4, 4 and 2. The
    // chunk size must be positive, or the loop does not advance.
    for (qsizetype at = 0; at < pcm.size() && m_active; at += chunkBytes)
        feed(pcm.mid(at, chunkBytes));
}

void TestAudioCaptureDevice::dropStream(const QString &reason)
{
    if (!m_active)
        return;
    // The state is settled before the signal, so a directly connected receiver finds the device
    // inactive with its error set.
    m_active = false;
    m_error = reason;
    Q_EMIT streamLost(reason);
}

void TestAudioCaptureDevice::failStarts(const QString &reason)
{
    m_failure = reason;
}

QAudioFormat ToneGenerator::format(int rate, int channels, QAudioFormat::SampleFormat sampleFormat)
{
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    return format;
}

QByteArray ToneGenerator::sine(const QAudioFormat &format, double seconds, double frequency, double amplitude)
{
    const auto frames = qsizetype(std::llround(seconds * format.sampleRate()));
    const int channels = format.channelCount();
    QByteArray pcm(frames * format.bytesPerFrame(), Qt::Uninitialized);
    char *at = pcm.data();
    for (qsizetype frame = 0; frame < frames; ++frame) {
        const double value
            = amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(frame) / format.sampleRate());
        for (int channel = 0; channel < channels; ++channel) {
            switch (format.sampleFormat()) {
            case QAudioFormat::UInt8: {
                // Unsigned samples centre on 128: a value of 1.0 gives 255, 0 gives 128 and -1.0
                // gives 1.
                const auto sample = quint8(std::clamp(std::lround(128.0 + value * 127.0), 0L, 255L));
                std::memcpy(at, &sample, sizeof sample);
                break;
            }
            case QAudioFormat::Int16: {
                const auto sample = qint16(std::lround(value * 32767.0));
                std::memcpy(at, &sample, sizeof sample);
                break;
            }
            case QAudioFormat::Int32: {
                const auto sample = qint32(std::llround(value * 2147483647.0));
                std::memcpy(at, &sample, sizeof sample);
                break;
            }
            case QAudioFormat::Float: {
                const auto sample = float(value);
                std::memcpy(at, &sample, sizeof sample);
                break;
            }
            default:
                break;
            }
            at += format.bytesPerSample();
        }
    }
    return pcm;
}

QByteArray ToneGenerator::silence(const QAudioFormat &format, double seconds)
{
    return sine(format, seconds, 0, 0);
}

} // namespace tunestead

#include "moc_test_audio_capture_device.cpp"
