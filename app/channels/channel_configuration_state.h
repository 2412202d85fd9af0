#pragma once

#include <QObject>

namespace tunestead {

/// The one observable value that stands for everything a channel's configured state depends
/// on (keychain entries, settings, instance records), none of which can be watched itself. The
/// sign-in features and the channels tab raise it after they change a channel's credentials or
/// settings; views that show channel state connect to `configurationVersionChanged` and read
/// the channel state afresh. GUI thread only. The counter starts at 0 at every launch and only
/// a change of it means anything.
class ChannelConfigurationState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 configurationVersion READ configurationVersion WRITE setConfigurationVersion NOTIFY
            configurationVersionChanged)

public:
    explicit ChannelConfigurationState(QObject *parent = nullptr);

    qint64 configurationVersion() const { return m_configurationVersion; }
    /// A different value is stored and announced once; the same value changes nothing.
    void setConfigurationVersion(qint64 version);
    /// Adds one: the write every change of a channel's configuration makes.
    void raise();

Q_SIGNALS:
    void configurationVersionChanged(qint64 version);

private:
    qint64 m_configurationVersion = 0;
};

/// The dependency `channelConfigurationState`: the live and the preview value are the same
/// shared object, the test value another one; both are made on first use and kept until the
/// process ends. Asking for a value off the GUI thread stops the program.
struct ChannelConfigurationStateKey
{
    using Value = ChannelConfigurationState *;
    static constexpr const char *dependencyName = "channelConfigurationState";
    static Value liveValue();
    static Value previewValue();
    static Value testValue();
};

} // namespace tunestead
