#pragma once

#include <QHashFunctions>
#include <QString>

namespace tunestead {

/// A text stored in lower case, on creation and on every set.
class Lowercased
{
public:
    explicit Lowercased(const QString &wrappedValue)
        : m_value(wrappedValue.toLower())
    {
    }

    const QString &wrappedValue() const { return m_value; }
    void setWrappedValue(const QString &value) { m_value = value.toLower(); }

    bool operator==(const Lowercased &) const = default;

private:
    QString m_value;
};

inline size_t qHash(const Lowercased &value, size_t seed = 0)
{
    return qHash(value.wrappedValue(), seed);
}

} // namespace tunestead
