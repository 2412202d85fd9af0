/*
 * Shares one capture device by counting holders: acquire() opens it if needed, and the last
 * release() stops it. The device object is made on first use and kept while closed; restart()
 * replaces it. Its signals are forwarded directly as the pipeline's own.
 */
#include "platform/recognition/capture_pipeline.h"

namespace tunestead {

CapturePipeline::CapturePipeline(AudioCaptureDeviceFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
}

CapturePipeline::~CapturePipeline()
{
    close();
}

bool CapturePipeline::acquire()
{
    // Counted before opening, so even a failed acquire() must be paired with a release().
    ++m_holders;
    return open();
}

void CapturePipeline::release()
{
    if (m_holders == 0)
        return;
    if (--m_holders == 0)
        close();
}

bool CapturePipeline::isOpen() const
{
    return m_device && m_device->isActive();
}

QAudioFormat CapturePipeline::format() const
{
    return isOpen() ? m_device->format() : QAudioFormat();
}

bool CapturePipeline::restart()
{
    const bool wasOpen = isOpen();
    close();
    m_device.reset();
    // Emitted here because a device stopped on purpose sends no signal of its own.
    if (wasOpen)
        Q_EMIT streamLost(QStringLiteral("the audio capture was restarted"));
    if (!makeDevice())
        return false;
    const bool captures = m_device->probe();
    if (!captures)
        m_lastError = m_device->errorString();
    if (m_holders == 0)
        return captures;
    // open() comes first so that a held pipeline is opened even when the probe failed.
    return open() && captures;
}

bool CapturePipeline::makeDevice()
{
    if (m_device)
        return true;
    m_device = m_factory();
    if (!m_device) {
        m_lastError = QStringLiteral("no audio capture is available");
        return false;
    }
    connect(m_device.get(), &AudioCaptureDevice::framesCaptured, this, &CapturePipeline::framesCaptured);
    connect(m_device.get(), &AudioCaptureDevice::streamLost, this, &CapturePipeline::streamLost);
    return true;
}

bool CapturePipeline::open()
{
    if (isOpen())
        return true;
    if (!makeDevice())
        return false;
    if (!m_device->start()) {
        m_lastError = m_device->errorString();
        return false;
    }
    m_lastError.clear();
    return true;
}

void CapturePipeline::close()
{
    if (m_device)
        m_device->stop();
}

} // namespace tunestead

#include "moc_capture_pipeline.cpp"
