#pragma once

#include <QUrl>

#include <functional>

namespace tunestead {

/// Opens a URL in its default application (sign-in pages, a track's links, the widget's open
/// action). Its own dependency key.
struct OpenURLClient
{
    /// True when the URL was handed to the desktop. Belongs to the application thread; a caller
    /// on another thread waits for it.
    std::function<bool(QUrl)> open;

    static constexpr const char *dependencyName = "openURLClient";
    /// The desktop's default handler through `Opening`, for web and mail addresses only: a link
    /// nothing opened is told to the user with its address.
    static OpenURLClient liveValue();
    /// Reports the unimplemented call "OpenURLClient.open" and answers false; opens nothing.
    static OpenURLClient testValue();

    /// The live behaviour over `desktopOpen` (`Opening` in the application): only an
    /// http or https address with a host, or a mailto address, reaches it; anything else
    /// (file, custom schemes, relative or malformed URLs) answers false.
    static OpenURLClient live(std::function<bool(const QUrl &)> desktopOpen);
    static bool isOpenable(const QUrl &url);
};

} // namespace tunestead
