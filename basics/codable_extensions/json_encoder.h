#pragma once

#include "basics/codable_extensions/json_coding.h"

#include <QByteArray>
#include <QFlags>

namespace tunestead {

/// Writes values as UTF-8 JSON. Object keys always come out in sorted order (a JSON object
/// keeps its keys sorted here) and "/" is never escaped, so `sortedKeys` and
/// `withoutEscapingSlashes` only state what holds anyway; `prettyPrinted` indents.
class JsonEncoder
{
public:
    enum class OutputFormat
    {
        prettyPrinted = 0x1,
        sortedKeys = 0x2,
        withoutEscapingSlashes = 0x4,
    };
    Q_DECLARE_FLAGS(OutputFormatting, OutputFormat)

    OutputFormatting outputFormatting;

    /// Throws JsonEncodingError when the value holds something JSON cannot represent.
    template<JsonEncodable T> QByteArray encode(const T &value) const { return write(JsonCoding<T>::encode(value)); }

    /// Any JSON value, a bare number or text included. Throws JsonEncodingError for a number
    /// that is not finite.
    QByteArray write(const QJsonValue &json) const;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(JsonEncoder::OutputFormatting)

} // namespace tunestead
