/*
 * Splits a URL's query into items and reads typed fields from them by name. The required readers
 * go through required(), which throws when the item or its value is missing; the optional ones go
 * through optionalText(), which answers nothing in both cases. Numbers and booleans then pass
 * through a shared parser, and text that it rejects becomes a typeMismatch error. The encoding
 * container does the reverse and appends items in the order of the calls.
 */
#include "app/url_scheme_handling/query_item_coding.h"

#include <QUrlQuery>

namespace tunestead {

QueryItems queryItems(const QUrl &url)
{
    QueryItems items;
    if (!url.hasQuery())
        return items;
    const auto pairs = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &[name, value] : pairs) {
        // QUrlQuery answers a null value for an item written without "=".
        items.append({ name, value.isNull() ? std::nullopt : std::optional<QString>(value) });
    }
    return items;
}

// m_what is built from the member m_description, since the parameter has been moved from by then.
// This relies on m_description being declared before m_what.
QueryDecodingError::QueryDecodingError(Kind kind, QString description)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

QueryDecodingError QueryDecodingError::keyNotFound(QString key)
{
    // The message is composed before the key is moved into the error; the other factories keep the
    // same order with their paths.
    QueryDecodingError error(Kind::keyNotFound, u"No value associated with key \"" + key + u"\".");
    error.m_key = std::move(key);
    error.m_codingPath = { error.m_key };
    return error;
}

QueryDecodingError QueryDecodingError::valueNotFound(QStringList codingPath)
{
    QueryDecodingError error(
        Kind::valueNotFound, u"Expected a value for \"" + codingPath.join(u'.') + u"\" but found none.");
    error.m_codingPath = std::move(codingPath);
    return error;
}

QueryDecodingError QueryDecodingError::typeMismatch(QStringList codingPath, QString expectedType)
{
    QueryDecodingError error(
        Kind::typeMismatch, u"Expected to decode " + expectedType + u" for \"" + codingPath.join(u'.') + u"\".");
    error.m_codingPath = std::move(codingPath);
    return error;
}

QueryDecodingError QueryDecodingError::dataCorrupted(QString description)
{
    return QueryDecodingError(Kind::dataCorrupted, std::move(description));
}

// Keeps a reference, not a copy, so the items must outlive the container.
QueryItemContainer::QueryItemContainer(const QueryItems &items)
    : m_items(items)
{
}

// A linear search whose first match wins: "a=1&a=2" reads as 1. The pointer leads into the
// referenced list and is good only while that list is unchanged.
const QueryItem *QueryItemContainer::find(const QString &key) const
{
    for (const QueryItem &item : m_items) {
        if (item.name == key)
            return &item;
    }
    return nullptr;
}

bool QueryItemContainer::contains(const QString &key) const
{
    return find(key) != nullptr;
}

QString QueryItemContainer::required(const QString &key) const
{
    const QueryItem *item = find(key);
    if (!item)
        throw QueryDecodingError::keyNotFound(key);
    if (!item->value)
        throw QueryDecodingError::valueNotFound({ key });
    return *item->value;
}

QString QueryItemContainer::text(const QString &key) const
{
    return required(key);
}

// "?a" and a missing "a" both give nothing, while "?a=" gives an empty string.
std::optional<QString> QueryItemContainer::optionalText(const QString &key) const
{
    const QueryItem *item = find(key);
    return item ? item->value : std::nullopt;
}

namespace {

// The whole text must be a decimal number within 64 bits: "12" is read, but "12x", an empty text
// or an overflowing number gives nothing.
std::optional<qint64> readInteger(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Matches exactly and case-sensitively, so "True" or "yes" is rejected.
std::optional<bool> readBoolean(const QString &text)
{
    if (text == u"true" || text == u"1")
        return true;
    if (text == u"false" || text == u"0")
        return false;
    return std::nullopt;
}

} // namespace

qint64 QueryItemContainer::integer(const QString &key) const
{
    const auto value = readInteger(required(key));
    if (!value)
        throw QueryDecodingError::typeMismatch({ key }, QStringLiteral("Int"));
    return *value;
}

std::optional<qint64> QueryItemContainer::optionalInteger(const QString &key) const
{
    const auto text = optionalText(key);
    if (!text)
        return std::nullopt;
    const auto value = readInteger(*text);
    // A value that is present but unreadable is an error, even though the field is optional.
    if (!value)
        throw QueryDecodingError::typeMismatch({ key }, QStringLiteral("Int"));
    return value;
}

bool QueryItemContainer::boolean(const QString &key) const
{
    const auto value = readBoolean(required(key));
    if (!value)
        throw QueryDecodingError::typeMismatch({ key }, QStringLiteral("Bool"));
    return *value;
}

std::optional<bool> QueryItemContainer::optionalBoolean(const QString &key) const
{
    const auto text = optionalText(key);
    if (!text)
        return std::nullopt;
    const auto value = readBoolean(*text);
    if (!value)
        throw QueryDecodingError::typeMismatch({ key }, QStringLiteral("Bool"));
    return value;
}

void QueryItemEncodingContainer::add(const QString &key, const QString &value)
{
    m_items.append({ key, value });
}

void QueryItemEncodingContainer::add(const QString &key, qint64 value)
{
    m_items.append({ key, QString::number(value) });
}

// Writes the words that readBoolean() accepts, so an encoded flag can be decoded again.
void QueryItemEncodingContainer::add(const QString &key, bool value)
{
    m_items.append({ key, value ? QStringLiteral("true") : QStringLiteral("false") });
}

} // namespace tunestead
