#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tunestead {

class Clock;

/// The desktop's clipboard, as the track actions that copy a link use it.
struct PasteboardClient
{
    /// Clears the clipboard, then puts `text` on it as plain text. GUI thread.
    std::function<void(QString text)> setString;

    static constexpr const char *dependencyName = "pasteboardClient";
    static PasteboardClient liveValue();
    /// Reports the unimplemented call "PasteboardClient.setString" and copies nothing.
    static PasteboardClient testValue();

    /// A clipboard as the live value uses it.
    struct Clipboard
    {
        /// Clears it and puts the text on it.
        std::function<void(const QString &)> setText;
        /// The text it holds now, as far as the program can tell.
        std::function<QString()> text;
        /// Whether the text on it is still the one the program put there, as the desktop answered:
        /// a Wayland program reads back its own text even once the compositor has refused it or
        /// taken the clipboard back.
        std::function<bool()> holdsOwnText = [] { return true; };
    };
    /// The desktop's clipboard, through Qt's. Each text goes with an empty entry of a type of its
    /// own (`copyMarkerType`), by which the compositor's selection tells whether it holds it.
    static Clipboard systemClipboard();
    static QByteArray copyMarkerType(quint64 copy);
    /// How long the desktop has to refuse the text: a Wayland compositor takes the clipboard back
    /// from a program that set it without the user's input to it.
    static constexpr std::chrono::milliseconds refusalWait { 300 };
    /// The live behaviour over `clipboard`: the text is put on it and read back `refusalWait`
    /// later on `clock`; when the clipboard does not hold it as the program's own then, and
    /// nothing was copied since, `showUncopied` shows it to copy by hand.
    static PasteboardClient live(
        Clipboard clipboard, std::shared_ptr<Clock> clock, std::function<void(const QString &)> showUncopied);
};

} // namespace tunestead
