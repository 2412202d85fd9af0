/*
 * Captures the default input with a QAudioSource and passes its bytes on as signals. start() looks
 * up the default device anew and accepts it only if PcmConverter can handle its preferred format;
 * readAvailable() then forwards what has arrived. A deliberate stop and an unexpected end both go
 * through tearDown(), but only the latter emits streamLost. The source owns the stream that m_io
 * points to, so m_io must not outlive it.
 */
#include "platform/recognition/default_audio_capture_device.h"

#include "platform/recognition/pcm_converter.h"

#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace tunestead {

namespace {

QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return {};
    case QAudio::OpenError:
        return QStringLiteral("the audio input could not be opened");
    case QAudio::IOError:
        return QStringLiteral("the audio server stopped delivering audio");
    case QAudio::UnderrunError:
        return QStringLiteral("the audio input ran dry");
    case QAudio::FatalError:
        return QStringLiteral("the audio input failed");
    }
    // Reached only for a value outside the listed enumerators.
    return QStringLiteral("the audio input failed");
}

} // namespace

DefaultAudioCaptureDevice::DefaultAudioCaptureDevice(QObject *parent)
    : AudioCaptureDevice(parent)
{
}

DefaultAudioCaptureDevice::~DefaultAudioCaptureDevice()
{
    stop();
}

bool DefaultAudioCaptureDevice::start()
{
    if (isActive())
        return true;
    // Removes a source that is still there but has stopped, before a new one is made.
    stop();
    m_error.clear();
    m_device = QMediaDevices::defaultAudioInput();
    if (m_device.isNull()) {
        m_error = QStringLiteral("no audio input device is available");
        return false;
    }
    const QAudioFormat format = m_device.preferredFormat();
    if (!PcmConverter::canConvert(format)) {
        m_error = QStringLiteral("the audio input offers no usable format");
        return false;
    }
    m_source = std::make_unique<QAudioSource>(m_device, format);
    connect(m_source.get(), &QAudioSource::stateChanged, this, &DefaultAudioCaptureDevice::handleState);
    m_io = m_source->start();
    if (!m_io || m_source->error() != QAudio::NoError) {
        m_error = m_source->error() != QAudio::NoError ? describe(m_source->error())
                                                       : QStringLiteral("the audio input could not be started");
        stop();
        return false;
    }
    connect(m_io, &QIODevice::readyRead, this, &DefaultAudioCaptureDevice::readAvailable);
    return true;
}

void DefaultAudioCaptureDevice::stop()
{
    tearDown(false);
}

void DefaultAudioCaptureDevice::tearDown(bool deferDeletion)
{
    if (!m_source)
        return;
    // Disconnect first: stopping on purpose is no lost stream.
    m_source->disconnect(this);
    if (m_io)
        m_io->disconnect(this);
    m_source->stop();
    // Cleared before the source goes, because the stream is deleted with it.
    m_io = nullptr;
    // From inside the source's own signal, it must not be deleted before that signal returns.
    if (deferDeletion)
        m_source.release()->deleteLater();
    else
        m_source.reset();
}

bool DefaultAudioCaptureDevice::isActive() const
{
    // An idle or suspended source still counts as active; only the stopped state does not.
    return m_source && m_io && m_source->state() != QAudio::StoppedState;
}

QAudioFormat DefaultAudioCaptureDevice::format() const
{
    return m_source ? m_source->format() : QAudioFormat();
}

void DefaultAudioCaptureDevice::readAvailable()
{
    if (!m_io)
        return;
    const QByteArray pcm = m_io->readAll();
    if (!pcm.isEmpty())
        Q_EMIT framesCaptured(pcm);
}

void DefaultAudioCaptureDevice::handleState()
{
    if (!m_source || m_source->state() != QAudio::StoppedState)
        return;
    // Read before the teardown, which gives up m_source.
    const QString reason
        = m_source->error() != QAudio::NoError ? describe(m_source->error()) : QStringLiteral("the audio stream ended");
    tearDown(true);
    // The error is set and the old source released before the signal, so a listener can read
    // errorString() or call start() again at once.
    m_error = reason;
    Q_EMIT streamLost(reason);
}

AudioCaptureDeviceFactory DefaultAudioCaptureDevice::factory()
{
    // Each call makes a new device without a parent, owned by the returned pointer alone.
    return [] { return std::make_unique<DefaultAudioCaptureDevice>(); };
}

} // namespace tunestead

#include "moc_default_audio_capture_device.cpp"
