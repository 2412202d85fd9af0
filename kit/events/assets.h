#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tunestead {

/// The named images bundled with the application, looked up by name each time one is made.
struct Assets
{
    Assets() = delete;

    /// The menu-bar icon while recognition is on.
    static QString menubarIconOn() { return QStringLiteral("menubarIconOn"); }
    /// The menu-bar icon while recognition is off.
    static QString menubarIconOff() { return QStringLiteral("menubarIconOff"); }
    /// The icon of the Bluesky link on the about tab.
    static QString blueskyIcon() { return QStringLiteral("blueskyIcon"); }
    /// The icon of the Mastodon link on the about tab.
    static QString mastodonIcon() { return QStringLiteral("mastodonIcon"); }
    /// The badge image on the about tab.
    static QString madeForYou() { return QStringLiteral("madeForYou"); }

    static QStringList names();

    /// The resource path of the image named `name` (":/..."); empty for an unknown name.
    static QString resourcePath(const QString &name);
    /// A null icon for an unknown name.
    static QIcon icon(const QString &name);
    /// The image drawn at `size` (device-independent pixels); a null pixmap for an unknown name.
    static QPixmap pixmap(const QString &name, QSize size);
};

} // namespace tunestead
