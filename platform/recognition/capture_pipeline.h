#pragma once

#include "platform/recognition/audio_capture_device.h"

#include <QObject>

#include <memory>

namespace tunestead {

/// The one audio input the sessions of a provider record from. It is open while at least one
/// session holds it (while that session records a sample), so no audio stream runs between
/// samples or after recognition stops. Captured frames are dropped unless a recording listens.
///
/// Lives on one thread (the GUI thread); all calls come from there.
class CapturePipeline : public QObject
{
    Q_OBJECT

public:
    explicit CapturePipeline(AudioCaptureDeviceFactory factory, QObject *parent = nullptr);
    ~CapturePipeline() override;

    /// Takes a hold and opens the input when it is not open. False when it could not be
    /// opened; `lastError()` says why (the hold is taken all the same, and the next
    /// `acquire()` tries again).
    bool acquire();
    /// Gives a hold back; the input closes with the last one.
    void release();
    int holderCount() const { return m_holders; }

    bool isOpen() const;
    /// The format of the open input; invalid while closed.
    QAudioFormat format() const;
    QString lastError() const { return m_lastError; }

    /// Drops the device and builds a new one, opening it at once when someone holds the
    /// pipeline. True when restarted: the new device captures audio (it is tried even when
    /// nobody holds the pipeline, so a restart that records nothing is no success).
    bool restart();
    /// Whether the device's last failure was that no audio server answered.
    bool audioServerMissing() const { return m_device && m_device->audioServerMissing(); }

    /// The device now in use, if any.
    AudioCaptureDevice *device() const { return m_device.get(); }

Q_SIGNALS:
    void framesCaptured(const QByteArray &pcm);
    /// The open input stopped delivering: the audio server dropped it, or it was restarted.
    void streamLost(const QString &reason);

private:
    bool makeDevice();
    bool open();
    void close();

    AudioCaptureDeviceFactory m_factory;
    std::unique_ptr<AudioCaptureDevice> m_device;
    int m_holders = 0;
    QString m_lastError;
};

} // namespace tunestead
