#pragma once

#include <QHashFunctions>
#include <QString>

namespace tunestead {

/// A text stored without whitespace and newlines at either end, on creation and on every set.
class Trimmed
{
public:
    explicit Trimmed(const QString &wrappedValue);

    const QString &wrappedValue() const { return m_value; }
    void setWrappedValue(const QString &value);

    bool operator==(const Trimmed &) const = default;

private:
    QString m_value;
};

inline size_t qHash(const Trimmed &value, size_t seed = 0)
{
    return qHash(value.wrappedValue(), seed);
}

} // namespace tunestead
