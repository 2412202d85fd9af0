#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

namespace tunestead {

/// HTTP header fields in order. Names compare case-insensitively, values are kept as sent.
class HttpHeaders
{
public:
    using Field = std::pair<QByteArray, QByteArray>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields);

    /// Replaces every field named `name` by one with `value`.
    void set(const QByteArray &name, const QByteArray &value);
    /// Appends a field, keeping any others of that name.
    void add(const QByteArray &name, const QByteArray &value);
    void remove(QByteArrayView name);

    bool contains(QByteArrayView name) const;
    /// The first value of `name`, or an empty array.
    QByteArray value(QByteArrayView name) const;

    const QList<Field> &fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.isEmpty(); }

private:
    QList<Field> m_fields;
};

} // namespace tunestead
