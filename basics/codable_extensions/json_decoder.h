#pragma once

#include "basics/codable_extensions/json_coding.h"

#include <QByteArray>

namespace tunestead {

/// Reads UTF-8 JSON into values. Any JSON value may stand at the top, a bare number or text
/// included.
class JsonDecoder
{
public:
    /// Throws JsonDecodingError when the bytes are not JSON or do not have the type's shape.
    template<JsonDecodable T> T decode(const QByteArray &data) const { return JsonCoding<T>::decode(read(data)); }

    /// The JSON value in `data`; throws JsonDecodingError when it is not one JSON value.
    static QJsonValue read(const QByteArray &data);
};

} // namespace tunestead
