#pragma once

#include "platform/recognition/capture_pipeline.h"
#include "platform/recognition/sample_recorder.h"

#include <QMetaObject>

#include <functional>
#include <optional>

namespace tunestead {

/// One attempt's recording from an open pipeline: frames go into a `SampleRecorder` from the
/// moment it is made until `stop()` (or its end). `onEnded` runs once, as soon as the sample
/// is complete or the stream was lost, so the caller need not wait out the clock.
class SampleRecording
{
public:
    SampleRecording(CapturePipeline &pipeline, double seconds, std::function<void()> onEnded);
    ~SampleRecording();
    SampleRecording(const SampleRecording &) = delete;
    SampleRecording &operator=(const SampleRecording &) = delete;

    void stop();

    const SampleRecorder &recorder() const { return m_recorder; }
    /// Why the stream ended early, when it did.
    const std::optional<QString> &lostStream() const { return m_lostStream; }
    /// Whether the stream was lost because no audio server answered.
    bool audioServerMissing() const { return m_audioServerMissing; }

private:
    void end();

    SampleRecorder m_recorder;
    std::function<void()> m_onEnded;
    std::optional<QString> m_lostStream;
    bool m_audioServerMissing = false;
    QMetaObject::Connection m_frames;
    QMetaObject::Connection m_lost;
};

} // namespace tunestead
