/*
 * Turns an image name into a resource path, icon or pixmap. Each step builds on the one before, so
 * the single check against `names()` covers all three, and an unknown name logs one warning and
 * ends in an empty or null result.
 */
#include "kit/events/assets.h"

#include <QFile>
#include <QLoggingCategory>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcAssets, TUNESTEAD_BUNDLE_ID ".Assets")
}

QStringList Assets::names()
{
    return { menubarIconOn(), menubarIconOff(), blueskyIcon(), mastodonIcon(), madeForYou() };
}

QString Assets::resourcePath(const QString &name)
{
    if (!names().contains(name)) {
        qCWarning(lcAssets) << "No image named" << name;
        return {};
    }
    // For example, "blueskyIcon" gives ":/tunestead/assets/blueskyIcon.svg".
    return QStringLiteral(":/tunestead/assets/") + name + QStringLiteral(".svg");
}

QIcon Assets::icon(const QString &name)
{
    const QString path = resourcePath(name);
    if (path.isEmpty())
        return {};
    return QIcon(path);
}

QPixmap Assets::pixmap(const QString &name, QSize size)
{
    const QIcon image = icon(name);
    if (image.isNull())
        return {};
    return image.pixmap(size);
}

} // namespace tunestead
