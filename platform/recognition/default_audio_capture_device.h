#pragma once

#include "platform/recognition/audio_capture_device.h"

#include <QAudioDevice>

#include <memory>

class QAudioSource;
class QIODevice;

namespace tunestead {

/// The system's default audio input through Qt Multimedia, in the device's preferred format.
class DefaultAudioCaptureDevice : public AudioCaptureDevice
{
    Q_OBJECT

public:
    explicit DefaultAudioCaptureDevice(QObject *parent = nullptr);
    ~DefaultAudioCaptureDevice() override;

    bool start() override;
    void stop() override;
    bool isActive() const override;
    QAudioFormat format() const override;
    QString errorString() const override { return m_error; }

    /// The factory of the application's capture pipeline.
    static AudioCaptureDeviceFactory factory();

private:
    void readAvailable();
    void handleState();
    void tearDown(bool deferDeletion);

    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_io = nullptr;
    QAudioDevice m_device;
    QString m_error;
};

} // namespace tunestead
