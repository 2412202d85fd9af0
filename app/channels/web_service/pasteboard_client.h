#pragma once

#include <QString>

#include <functional>

namespace tunestead {

/// The desktop's clipboard, as the track actions that copy a link use it.
struct PasteboardClient
{
    /// Clears the clipboard, then puts `text` on it as plain text. GUI thread.
    std::function<void(QString text)> setString;

    static constexpr const char *dependencyName = "pasteboardClient";
    static PasteboardClient liveValue();
    /// Reports the unimplemented call "PasteboardClient.setString" and copies nothing.
    static PasteboardClient testValue();
};

} // namespace tunestead
