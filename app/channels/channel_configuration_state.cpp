/*
 * Keeps a change counter and hands out its process-wide instances. A raise goes through the
 * setter, which stores the number before signalling, so slots read the new one. Live and preview
 * lookups share one object made on first use.
 */
#include "app/channels/channel_configuration_state.h"

#include <QCoreApplication>
#include <QThread>

namespace tunestead {

ChannelConfigurationState::ChannelConfigurationState(QObject *parent)
    : QObject(parent)
{
}

void ChannelConfigurationState::setConfigurationVersion(qint64 version)
{
    if (version == m_configurationVersion)
        return;
    m_configurationVersion = version;
    Q_EMIT configurationVersionChanged(version);
}

void ChannelConfigurationState::raise()
{
    setConfigurationVersion(m_configurationVersion + 1);
}

namespace {

void requireGuiThread()
{
    // With no application object there is no GUI thread to compare with, so that case stops the
    // program too.
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        qFatal("ChannelConfigurationState is reached from the GUI thread only");
}

ChannelConfigurationState *sharedObject()
{
    // Kept until the process ends, like the counter it stands for.
    static auto *state = new ChannelConfigurationState;
    return state;
}

} // namespace

ChannelConfigurationStateKey::Value ChannelConfigurationStateKey::liveValue()
{
    // The check comes before creation because a QObject belongs to the thread that makes it.
    requireGuiThread();
    return sharedObject();
}

ChannelConfigurationStateKey::Value ChannelConfigurationStateKey::previewValue()
{
    return liveValue();
}

ChannelConfigurationStateKey::Value ChannelConfigurationStateKey::testValue()
{
    requireGuiThread();
    static auto *state = new ChannelConfigurationState;
    return state;
}

} // namespace tunestead

#include "moc_channel_configuration_state.cpp"
