#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

namespace tunestead {

/// The login item could not be written or removed; the message says why, for the user.
class AutostartError : public std::runtime_error
{
public:
    explicit AutostartError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

/// The login item on a Linux desktop: an XDG autostart entry in `folder`, named after the
/// bundle identifier, that starts the program hidden. The entry exists exactly while the item
/// is on; nothing else records the choice.
class AutostartEntry
{
public:
    AutostartEntry(QString folder, QString executable);

    /// "$XDG_CONFIG_HOME/autostart", or "~/.config/autostart" while XDG_CONFIG_HOME is unset or
    /// not absolute (the XDG rule).
    static QString defaultFolder();
    /// "org.tunestead.Tunestead.desktop".
    static QString fileName();
    /// The desktop entry that starts `executable` with "--hidden".
    static QByteArray contents(const QString &executable);
    /// `executable` as one argument of a desktop entry's Exec line.
    static QString quotedArgument(const QString &executable);

    QString filePath() const;
    bool isEnabled() const;
    /// Writes (atomically) or removes the entry; throws AutostartError when that fails.
    void setEnabled(bool enabled) const;
    /// At start: an entry whose Exec line starts another program file than this entry's
    /// executable (the path of an earlier build) is made to start this one, its other arguments
    /// and lines kept. No entry, one that starts this program already, or one that names no
    /// absolute path is left alone. True when the entry was rewritten; throws AutostartError.
    bool refresh() const;

private:
    QString m_folder;
    QString m_executable;
};

/// How the settings reach the login item (dependency "loginItemClient").
struct LoginItemClient
{
    std::function<bool()> isEnabled;
    /// Throws AutostartError.
    std::function<void(bool)> setEnabled;

    static constexpr const char *dependencyName = "loginItemClient";
    /// The entry in `AutostartEntry::defaultFolder()` for the running program.
    static LoginItemClient liveValue();
    /// Reports "LoginItemClient.isEnabled" and "LoginItemClient.setEnabled" as unimplemented.
    static LoginItemClient testValue();
    static LoginItemClient over(AutostartEntry entry);
};

} // namespace tunestead
