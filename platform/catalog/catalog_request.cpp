/*
 * Gathers the stateless steps around a catalog request: building its address, insisting on a JSON
 * object as the answer, and reading release dates of varying precision.
 */
#include "platform/catalog/catalog_request.h"

#include "kit/http/http_error.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>

namespace tunestead::CatalogRequest {

QUrl url(const QString &baseURL, const QString &path, const QList<std::pair<QString, QString>> &query)
{
    QString base = baseURL.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    // The path brings its own leading slash. Strict parsing makes a badly encoded address invalid
    // instead of repairing it.
    QUrl result(base + path, QUrl::StrictMode);
    if (!query.isEmpty()) {
        QStringList items;
        for (const auto &[name, value] : query)
            items << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
        // Names and values are encoded by now, so the "&" and "=" left are separators: A&B arrives
        // as A%26B.
        result.setQuery(items.join(u'&'), QUrl::TolerantMode);
    }
    return result;
}

QString pathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QJsonDocument jsonObjectBody(const HttpResponse &response)
{
    const QJsonDocument document = decodeJson(response, {});
    if (!document.isObject())
        throw HttpError::decoding(QStringLiteral("the catalog's answer is not a JSON object"), response);
    return document;
}

std::optional<QDate> releaseDate(const QString &text)
{
    static const QRegularExpression dayPattern(QStringLiteral("^(\\d{4})(?:-(\\d{2})(?:-(\\d{2}))?)?$"));
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match = dayPattern.match(trimmed);
    if (match.hasMatch()) {
        const int year = match.captured(1).toInt();
        const int month = match.hasCaptured(2) ? match.captured(2).toInt() : 1;
        const int day = match.hasCaptured(3) ? match.captured(3).toInt() : 1;
        const QDate date(year, month, day);
        // Text of the right shape that names no real day, such as 2023-02-30, ends as none.
        if (date.isValid())
            return date;
        return std::nullopt;
    }
    const QDateTime dateTime = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    // The shift to UTC can change the day: 2020-01-01T00:30:00+02:00 gives 2019-12-31.
    if (dateTime.isValid())
        return dateTime.toUTC().date();
    return std::nullopt;
}

} // namespace tunestead::CatalogRequest
