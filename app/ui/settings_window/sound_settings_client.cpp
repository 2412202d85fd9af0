/*
 * Looks up a desktop sound settings program in a fixed order of preference and starts it detached
 * with its arguments. The lookup takes its executable finder as a parameter, so the order can be
 * tried with a made-up set of programs. Both live closures run it afresh at each call and share no
 * result.
 */
#include "app/ui/settings_window/sound_settings_client.h"

#include "basics/opening/desktop_launcher.h"
#include "kit/deps/unimplemented.h"

#include <QStandardPaths>

namespace tunestead {

std::optional<SoundSettingsClient::Command> SoundSettingsClient::knownCommand(
    const std::function<QString(const QString &)> &findExecutable)
{
    const Command candidates[] = {
        { QStringLiteral("gnome-control-center"), { QStringLiteral("sound") } },
        { QStringLiteral("pavucontrol"), { QStringLiteral("--tab=4") } },
    };
    for (const Command &candidate : candidates) {
        const QString path = findExecutable(candidate.program);
        if (!path.isEmpty())
            return Command { path, candidate.arguments };
    }
    return std::nullopt;
}

SoundSettingsClient SoundSettingsClient::liveValue()
{
    const auto find = [] {
        return knownCommand([](const QString &name) { return QStandardPaths::findExecutable(name); });
    };
    return {
        .isAvailable = [find] { return find().has_value(); },
        .open =
            [find] {
                // Looked up again, not remembered from isAvailable: a program removed in between
                // gives false here, and && skips the start.
                const auto command = find();
                return command && startDetachedApart(command->program, command->arguments);
            },
    };
}

SoundSettingsClient SoundSettingsClient::testValue()
{
    return {
        .isAvailable = [] { return false; },
        .open = unimplemented<bool()>(QStringLiteral("SoundSettingsClient.open")),
    };
}

} // namespace tunestead
