/*
 * Keeps converted samples up to a fixed length and goes on counting device frames after that.
 */
#include "platform/recognition/sample_recorder.h"

#include <cmath>

namespace tunestead {

SampleRecorder::SampleRecorder(const QAudioFormat &format, double seconds)
    : m_converter(format)
    , m_capacity(qsizetype(std::ceil(seconds * m_converter.sampleRate())))
{
    m_samples.reserve(m_capacity + 1);
}

void SampleRecorder::append(QByteArrayView bytes)
{
    // Once full, frames are counted from the byte size without converting: 400 bytes of 4-byte
    // frames add 100.
    if (isFull()) {
        m_receivedFrames += bytes.size() / m_converter.format().bytesPerFrame();
        return;
    }
    m_receivedFrames += m_converter.convert(bytes, m_samples);
    if (m_samples.size() > m_capacity)
        m_samples.resize(m_capacity);
}

} // namespace tunestead
