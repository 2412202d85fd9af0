#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tunestead {

/// A source of captured PCM: the default audio input in the application, a generated one in
/// tests. Lives on the thread that made it; its signals come from there.
class AudioCaptureDevice : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Starts capturing. False when that failed; `errorString()` then says why.
    virtual bool start() = 0;
    /// Stops capturing; no signal follows.
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    /// The format of the frames: valid once `start()` succeeded.
    virtual QAudioFormat format() const = 0;
    virtual QString errorString() const = 0;
    /// Whether audio can be captured now, for a restart to tell whether it worked. May block
    /// for a short, bounded time. By default: whether a start succeeds.
    virtual bool probe()
    {
        if (isActive())
            return true;
        const bool started = start();
        stop();
        return started;
    }
    /// Whether the last failure was that no audio server answered.
    virtual bool audioServerMissing() const { return false; }

Q_SIGNALS:
    /// Captured PCM in `format()`; chunks may end inside a frame.
    void framesCaptured(const QByteArray &pcm);
    /// The stream ended without `stop()`: the audio server dropped it or the device went away.
    void streamLost(const QString &reason);
};

/// Makes the device a capture pipeline records from, each time it is (re)built.
using AudioCaptureDeviceFactory = std::function<std::unique_ptr<AudioCaptureDevice>()>;

} // namespace tunestead
