#include "app/channels/bluesky/bluesky_hosts.h"

namespace tunestead::BlueskyHosts {

SettingKey<QString> siteURL()
{
    return { QStringLiteral("blueskySiteURL"), QStringLiteral("https://bsky.app") };
}

QUrl profileURL(const QString &site, const QString &handle)
{
    QString name = handle;
    while (name.startsWith(u'@'))
        name.remove(0, 1);
    while (name.endsWith(u'@'))
        name.chop(1);
    if (name.isEmpty())
        return {};
    QString base = site.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    // Percent-encoded, so a stored handle cannot step out of its path segment or add a query.
    return QUrl(base + QStringLiteral("/profile/") + QString::fromLatin1(QUrl::toPercentEncoding(name)), QUrl::StrictMode);
}

} // namespace tunestead::BlueskyHosts
