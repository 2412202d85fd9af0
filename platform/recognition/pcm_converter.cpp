/*
 * Turns chunks of interleaved device audio into 16-bit mono. convert() cuts the bytes into whole
 * frames, convertFrames() averages the channels of each frame and then the frames that fall into
 * one output sample, and emitSample() rounds and clamps. A cut-off frame and a half-filled output
 * sample carry over to the next call, so one stream needs one converter and its chunks in order.
 */
#include "platform/recognition/pcm_converter.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tunestead {

namespace {

template<typename Sample> float normalized(Sample value);

// Unsigned 8-bit audio has its silence at 128: 0 becomes -1, 128 becomes 0 and 255 about 0.992.
template<> float normalized<quint8>(quint8 value)
{
    return (float(value) - 128.0f) / 128.0f;
}

template<> float normalized<qint16>(qint16 value)
{
    return float(value) / 32768.0f;
}

template<> float normalized<qint32>(qint32 value)
{
    return float(double(value) / 2147483648.0);
}

template<> float normalized<float>(float value)
{
    // A NaN would pass through std::clamp in emitSample() and make the cast to qint16 undefined.
    return std::isfinite(value) ? value : 0.0f;
}

} // namespace

PcmConverter::PcmConverter(const QAudioFormat &format)
    : m_format(format)
    , m_outputRate(outputRate(format.sampleRate()))
    , m_bytesPerFrame(format.bytesPerFrame())
    , m_ratio(double(format.sampleRate()) / double(m_outputRate))
{
    Q_ASSERT(canConvert(format));
}

bool PcmConverter::canConvert(const QAudioFormat &format)
{
    return format.sampleRate() > 0 && format.channelCount() > 0 && format.sampleFormat() != QAudioFormat::Unknown
        && format.sampleFormat() != QAudioFormat::NSampleFormats;
}

int PcmConverter::outputRate(int deviceRate)
{
    // Never above the device's rate, so m_ratio is at least 1 and no samples have to be invented.
    return std::min(deviceRate, targetSampleRate);
}

qsizetype PcmConverter::convert(QByteArrayView bytes, QList<qint16> &output)
{
    const char *data = bytes.data();
    qsizetype size = bytes.size();
    qsizetype frames = 0;
    // Complete the frame the last chunk cut off first.
    if (!m_partialFrame.isEmpty()) {
        const qsizetype missing = std::min<qsizetype>(m_bytesPerFrame - m_partialFrame.size(), size);
        m_partialFrame.append(data, missing);
        data += missing;
        size -= missing;
        if (m_partialFrame.size() < m_bytesPerFrame)
            return 0;
        // Emptied before the nested call, which would otherwise enter this branch again. With
        // 4-byte frames, 3 bytes held and 10 arriving, 1 byte completes a frame; the other 9 give
        // two frames and leave 1 byte, so 3 is returned.
        const QByteArray frame = std::exchange(m_partialFrame, {});
        frames += convert(frame, output);
    }
    const qsizetype whole = size / m_bytesPerFrame;
    switch (m_format.sampleFormat()) {
    case QAudioFormat::UInt8:
        convertFrames<quint8>(data, whole, output);
        break;
    case QAudioFormat::Int16:
        convertFrames<qint16>(data, whole, output);
        break;
    case QAudioFormat::Int32:
        convertFrames<qint32>(data, whole, output);
        break;
    case QAudioFormat::Float:
        convertFrames<float>(data, whole, output);
        break;
    default:
        return frames;
    }
    const qsizetype rest = size - whole * m_bytesPerFrame;
    if (rest > 0)
        m_partialFrame = QByteArray(data + whole * m_bytesPerFrame, rest);
    return frames + whole;
}

template<typename Sample> void PcmConverter::convertFrames(const char *data, qsizetype frames, QList<qint16> &output)
{
    const int channels = m_format.channelCount();
    const float scale = 1.0f / float(channels);
    output.reserve(output.size() + qsizetype(double(frames) / m_ratio) + 1);
    for (qsizetype frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            Sample sample;
            // Devices deliver native byte order; memcpy keeps unaligned chunks safe.
            std::memcpy(&sample, data, sizeof(Sample));
            data += sizeof(Sample);
            sum += normalized<Sample>(sample);
        }
        const float mono = sum * scale;
        if (m_ratio == 1.0) {
            emitSample(mono, output);
            continue;
        }
        // Spread this frame's span over the output samples it falls into.
        double left = 1.0;
        while (left > 0) {
            // At 44.1 to 16 kHz the ratio is 2.75625: two frames go in whole, the third fills the
            // last 0.75625, and its other 0.24375 starts the next sample.
            const double room = m_ratio - m_filled;
            if (left < room) {
                m_accumulated += mono * left;
                m_filled += left;
                break;
            }
            m_accumulated += mono * room;
            emitSample(float(m_accumulated / m_ratio), output);
            m_accumulated = 0;
            m_filled = 0;
            left -= room;
        }
    }
}

void PcmConverter::emitSample(float value, QList<qint16> &output)
{
    const float scaled = std::round(value * 32767.0f);
    // Float input may exceed full scale: 1.5 scales to about 49150 and is cut to 32767, where a
    // bare cast would be undefined.
    output.append(qint16(std::clamp(scaled, -32768.0f, 32767.0f)));
}

} // namespace tunestead
