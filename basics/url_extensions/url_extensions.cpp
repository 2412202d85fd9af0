#include "basics/url_extensions/url_extensions.h"

#include <QUrlQuery>

namespace tunestead {

namespace {

// Sub-delimiters that are harmless inside one query item stay readable; '&', '=', '+' and '#'
// are always encoded so a value can't split or end the query.
const QByteArray kKeptInQueryItems = QByteArrayLiteral("!$'()*,;:@/?");

QByteArray encodeQueryPart(const QString &text)
{
    return QUrl::toPercentEncoding(text.normalized(QString::NormalizationForm_C), kKeptInQueryItems);
}

} // namespace

QUrl addDictionaryAsQueryParameters(const QUrl &url, const QueryParameters &parameters)
{
    if (!url.isValid())
        return url;
    QString query = url.query(QUrl::FullyEncoded);
    for (const auto &[name, value] : parameters) {
        if (!query.isEmpty())
            query += u'&';
        query += QString::fromLatin1(encodeQueryPart(name) + '=' + encodeQueryPart(value));
    }
    QUrl result = url;
    result.setQuery(query, QUrl::StrictMode);
    return result.isValid() ? result : url;
}

std::optional<QMap<QString, QString>> queryParameters(const QUrl &url)
{
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    if (items.isEmpty())
        return std::nullopt;
    QMap<QString, QString> result;
    for (const auto &[name, value] : items)
        result.insert(name, value);
    return result;
}

} // namespace tunestead
