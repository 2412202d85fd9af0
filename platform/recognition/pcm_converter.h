#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QList>

#include <span>

namespace tunestead {

/// Turns raw PCM in a capture device's format into 16-bit mono at the recognition rate
/// (16 kHz, or the device's rate when it is lower: nothing is resampled up). Chunks may end
/// anywhere, also inside a frame. Channels are averaged; the rate comes down through an
/// area-averaging (box) filter, which doubles as the low-pass that keeps the worst aliasing out.
class PcmConverter
{
public:
    static constexpr int targetSampleRate = 16000;

    /// `format` must be valid (a known sample format, a rate and at least one channel).
    explicit PcmConverter(const QAudioFormat &format);

    static bool canConvert(const QAudioFormat &format);
    /// The rate of the converted samples for a device running at `deviceRate`.
    static int outputRate(int deviceRate);

    /// Converts `bytes` and appends the result to `output`. Returns the whole frames taken in.
    qsizetype convert(QByteArrayView bytes, QList<qint16> &output);

    int sampleRate() const { return m_outputRate; }
    const QAudioFormat &format() const { return m_format; }

private:
    template<typename Sample> void convertFrames(const char *data, qsizetype frames, QList<qint16> &output);
    void emitSample(float value, QList<qint16> &output);

    QAudioFormat m_format;
    int m_outputRate;
    int m_bytesPerFrame;
    // Input frames per output sample; 1 when the rate stays.
    double m_ratio;
    // The output sample being built: the weighted sum so far and the input span it covers.
    double m_accumulated = 0;
    double m_filled = 0;
    // The start of a frame that the previous chunk cut off.
    QByteArray m_partialFrame;
};

} // namespace tunestead
