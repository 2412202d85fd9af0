/*
 * Judges a feed document against the running version. The checks run in a fixed order, JSON
 * object, version, page, and the first to fail decides the message. The comparison comes last, so
 * a feed with a bad page is invalid even when its version is not newer.
 */
#include "basics/app_updating/app_update_feed.h"

#include "kit/http/http_response.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tunestead {

AppUpdateFeed::Outcome AppUpdateFeed::evaluate(const QByteArray &document, const QString &currentVersion)
{
    QJsonParseError error;
    const QJsonDocument json = parseJsonAnswer(document, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return Invalid { QStringLiteral("The update feed is not a JSON object.") };
    const QJsonObject feed = json.object();

    // toString() gives empty text for a missing value or one that is not a string, which the next
    // check refuses.
    const QString version = feed.value(QStringLiteral("version")).toString().trimmed();
    qsizetype suffix = 0;
    const QVersionNumber newest = QVersionNumber::fromString(version, &suffix);
    // `suffix` is where parsing stopped: for "2.2.0-beta" it is 5 of 10 characters, so the version
    // is refused.
    if (newest.isNull() || suffix != version.size())
        return Invalid { QStringLiteral("The update feed names no valid version.") };

    const QUrl page(feed.value(QStringLiteral("page")).toString(), QUrl::StrictMode);
    if (!page.isValid() || (page.scheme() != u"https" && page.scheme() != u"http") || page.host().isEmpty())
        return Invalid { QStringLiteral("The update feed names no web page for the new version.") };

    // Compares number by number: 2.10 is above 2.9.1 because 10 is above 9.
    if (QVersionNumber::compare(newest, QVersionNumber::fromString(currentVersion)) <= 0)
        return UpToDate {};
    return AppUpdate { version, page };
}

} // namespace tunestead
