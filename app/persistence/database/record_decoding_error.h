#pragma once

#include <QString>

#include <stdexcept>

namespace tunestead {

/// A stored value that does not read back as its record field: a NULL in a required column, a
/// value of the wrong kind, a blob of other than 16 bytes, an unknown enumeration text.
class RecordDecodingError : public std::runtime_error
{
public:
    explicit RecordDecodingError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace tunestead
