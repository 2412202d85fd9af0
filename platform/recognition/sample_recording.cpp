/*
 * Records from a pipeline until the sample is full or the stream is lost, then disconnects and
 * reports the end once.
 */
#include "platform/recognition/sample_recording.h"

namespace tunestead {

SampleRecording::SampleRecording(CapturePipeline &pipeline, double seconds, std::function<void()> onEnded)
    : m_recorder(pipeline.format(), seconds)
    , m_onEnded(std::move(onEnded))
{
    m_frames = QObject::connect(&pipeline, &CapturePipeline::framesCaptured, &pipeline, [this](const QByteArray &pcm) {
        m_recorder.append(pcm);
        if (m_recorder.isFull())
            end();
    });
    m_lost = QObject::connect(
        &pipeline, &CapturePipeline::streamLost, &pipeline, [this, &pipeline](const QString &reason) {
            m_lostStream = reason;
            m_audioServerMissing = pipeline.audioServerMissing();
            end();
        });
}

SampleRecording::~SampleRecording()
{
    // Both slots capture this but live as long as the pipeline, so they must be disconnected
    // before the recording goes.
    stop();
}

void SampleRecording::stop()
{
    QObject::disconnect(m_frames);
    QObject::disconnect(m_lost);
}

void SampleRecording::end()
{
    stop();
    // Moving the callback out first means a second end finds nothing to call.
    if (auto onEnded = std::exchange(m_onEnded, {}))
        onEnded();
}

} // namespace tunestead
