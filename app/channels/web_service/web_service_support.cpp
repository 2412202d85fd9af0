#include "app/channels/web_service/web_service_support.h"

#include "kit/async/generators.h"
#include "kit/settings/settings.h"

#include <cmath>
#include <limits>

namespace tunestead {

QString hostSetting(const Settings &settings, const SettingKey<QString> &key)
{
    QString text = settings.value(key).trimmed();
    if (text.isEmpty())
        text = key.defaultValue;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QUrl serviceURL(const QString &baseURL, const QString &path, const ServiceQuery &query)
{
    QString base = baseURL.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + path, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        QByteArray encoded;
        for (const auto &[name, value] : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

QString encodedPathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString reportableOrigin(const QString &baseURL)
{
    const QUrl url(baseURL.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
}

QString loggableURL(const QString &baseURL)
{
    const QUrl url(baseURL.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return QStringLiteral("(invalid address)");
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

qint64 secondsSince1970(const QDateTime &date)
{
    if (!date.isValid())
        return 0;
    // Integer division cuts toward zero, also for dates before 1970.
    return date.toMSecsSinceEpoch() / 1000;
}

namespace {
std::optional<qint64> truncated(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    const double cut = std::trunc(*value);
    if (cut >= 9.2e18 || cut <= -9.2e18)
        return std::nullopt;
    return qint64(cut);
}
} // namespace

std::optional<qint64> wholeMilliseconds(std::optional<double> seconds)
{
    if (!seconds)
        return std::nullopt;
    return truncated(*seconds * 1000.0);
}

std::optional<qint64> wholeSeconds(std::optional<double> seconds)
{
    return truncated(seconds);
}

QString unacceptableStatusText(int status)
{
    return QStringLiteral("Response status code was unacceptable: %1.").arg(status);
}

QString webPageAnswerMessage()
{
    return QStringLiteral("The address answered with a web page, not the service's API. Check the server address.");
}

QString webPageAnswerPlainForm(const QString &summary)
{
    return QStringLiteral("invalidResponse(answer: %1)").arg(summary);
}

} // namespace tunestead
