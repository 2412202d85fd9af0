#pragma once

#include "platform/recognition/pcm_converter.h"

#include <QByteArray>
#include <QList>

namespace tunestead {

/// Collects one sample in memory: device PCM in, converted to the recognition format, up to a
/// fixed length. Frames past the end are counted but not kept.
class SampleRecorder
{
public:
    SampleRecorder(const QAudioFormat &format, double seconds);

    /// Takes a chunk of device PCM.
    void append(QByteArrayView bytes);

    bool isFull() const { return m_samples.size() >= m_capacity; }
    /// Device frames received, also those past the end.
    qint64 receivedFrames() const { return m_receivedFrames; }
    int sampleRate() const { return m_converter.sampleRate(); }
    /// The converted samples: 16-bit mono at `sampleRate()`.
    const QList<qint16> &samples() const { return m_samples; }

private:
    PcmConverter m_converter;
    qsizetype m_capacity;
    qint64 m_receivedFrames = 0;
    QList<qint16> m_samples;
};

} // namespace tunestead
