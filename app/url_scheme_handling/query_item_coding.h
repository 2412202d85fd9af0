#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <concepts>
#include <exception>
#include <optional>

namespace tunestead {

/// One query item of a URL, percent-decoded. An item written without "=" has no value.
struct QueryItem
{
    QString name;
    std::optional<QString> value;

    bool operator==(const QueryItem &) const = default;
};

using QueryItems = QList<QueryItem>;

/// The query items of `url` in their order, names and values percent-decoded; none without a query.
QueryItems queryItems(const QUrl &url);

/// Why query items could not be read as a record.
class QueryDecodingError : public std::exception
{
public:
    enum class Kind
    {
        /// A required item is missing.
        keyNotFound,
        /// A required item is present without a value ("?code").
        valueNotFound,
        /// An item's value cannot be read as the field's type.
        typeMismatch,
        /// The items are readable but do not make a valid record.
        dataCorrupted,
    };

    static QueryDecodingError keyNotFound(QString key);
    static QueryDecodingError valueNotFound(QStringList codingPath);
    static QueryDecodingError typeMismatch(QStringList codingPath, QString expectedType);
    static QueryDecodingError dataCorrupted(QString description);

    Kind kind() const { return m_kind; }
    /// The missing key, for `keyNotFound`.
    const QString &key() const { return m_key; }
    /// The coding keys leading to the value, for `valueNotFound` and `typeMismatch`.
    const QStringList &codingPath() const { return m_codingPath; }
    /// A description for people.
    const QString &description() const { return m_description; }

    const char *what() const noexcept override { return m_what.constData(); }

private:
    QueryDecodingError(Kind kind, QString description);

    Kind m_kind;
    QString m_key;
    QStringList m_codingPath;
    QString m_description;
    QByteArray m_what;
};

/// The fields of a record, read from query items by their coding keys. Repeated names: the
/// first item counts. Text fields take any value, also an empty one.
class QueryItemContainer
{
public:
    explicit QueryItemContainer(const QueryItems &items);

    bool contains(const QString &key) const;

    QString text(const QString &key) const;
    std::optional<QString> optionalText(const QString &key) const;
    qint64 integer(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    /// "true"/"false" or "1"/"0".
    bool boolean(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;

    const QueryItems &items() const { return m_items; }

private:
    const QueryItem *find(const QString &key) const;
    /// The value of a required field, or the error that there is none.
    QString required(const QString &key) const;

    const QueryItems &m_items;
};

/// Collects the query items a record encodes itself into, in order.
class QueryItemEncodingContainer
{
public:
    void add(const QString &key, const QString &value);
    void add(const QString &key, qint64 value);
    void add(const QString &key, bool value);
    /// An absent value adds nothing.
    template<typename T> void add(const QString &key, const std::optional<T> &value)
    {
        if (value)
            add(key, *value);
    }

    const QueryItems &items() const { return m_items; }

private:
    QueryItems m_items;
};

/// A record that reads itself from query items: `static T decode(const QueryItemContainer &)`,
/// throwing `QueryDecodingError` (or any other error) when it cannot.
template<typename T>
concept QueryDecodable = requires(const QueryItemContainer &container)
{
    {
        T::decode(container)
        } -> std::same_as<T>;
};

/// A value that writes itself as query items: `void encode(QueryItemEncodingContainer &) const`,
/// which may throw.
template<typename T>
concept QueryEncodable = requires(const T &value, QueryItemEncodingContainer &container)
{
    value.encode(container);
};

/// Turns query items into records.
class QueryItemDecoder
{
public:
    template<QueryDecodable T> T decode(const QueryItems &items) const
    {
        const QueryItemContainer container(items);
        return T::decode(container);
    }
};

/// Turns values into query items.
class QueryItemEncoder
{
public:
    template<QueryEncodable T> QueryItems encode(const T &value) const
    {
        QueryItemEncodingContainer container;
        value.encode(container);
        return container.items();
    }
};

} // namespace tunestead
