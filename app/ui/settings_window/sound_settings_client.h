#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tunestead {

/// The desktop's sound settings, where an audio input is chosen (dependency
/// `soundSettingsClient`): the Linux counterpart of the microphone's privacy pane.
struct SoundSettingsClient
{
    /// A sound settings program the desktop has: "gnome-control-center sound", else
    /// "pavucontrol --tab=4" (its input devices); none when neither is installed.
    std::function<bool()> isAvailable;
    /// Starts it, detached; false when it could not be started or none is known.
    std::function<bool()> open;

    struct Command
    {
        QString program;
        QStringList arguments;
    };
    /// The first known program that `findExecutable` finds (a path, or empty when absent).
    static std::optional<Command> knownCommand(const std::function<QString(const QString &)> &findExecutable);

    static constexpr const char *dependencyName = "soundSettingsClient";
    static SoundSettingsClient liveValue();
    /// Answers unavailable; `open` reports "SoundSettingsClient.open" as unimplemented.
    static SoundSettingsClient testValue();
};

} // namespace tunestead
