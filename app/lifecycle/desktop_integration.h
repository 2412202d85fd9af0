#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tunestead {

/// The desktop entry that makes the desktop hand "tunestead-beta:" URLs to the application,
/// and the user install of it ("tunestead --install-desktop-integration").
class DesktopIntegration
{
public:
    DesktopIntegration() = delete;

    /// "org.tunestead.Tunestead.desktop".
    static QString desktopFileName();
    /// The entry for the program at `executable`: an application taking one URL, registered for
    /// "x-scheme-handler/tunestead-beta".
    static QString desktopEntry(const QString &executable);
    /// `text` quoted as an argument of a desktop entry's Exec key, when it needs quoting.
    static QString quotedExecArgument(const QString &text);

    /// Runs a program (no shell) and answers whether it ended with status 0.
    using Runner = std::function<bool(const QString &program, const QStringList &arguments)>;

    struct Result
    {
        bool succeeded = false;
        /// What was done or went wrong, one line each, for the terminal.
        QStringList messages;
    };

    /// Writes the entry and the icon under `dataHome` ($XDG_DATA_HOME, or ~/.local/share when
    /// empty), makes the entry the default handler of the scheme with xdg-mime and refreshes the
    /// desktop database with update-desktop-database, each when installed.
    static Result installForUser(const QString &executable, QString dataHome = {}, Runner run = {});
};

} // namespace tunestead
