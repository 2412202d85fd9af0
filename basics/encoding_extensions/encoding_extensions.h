#pragma once

#include "basics/codable_extensions/json_coding.h"

#include <QJsonObject>
#include <QString>

namespace tunestead {

/// The value under `key` decoded as T; `defaultValue` when the key is absent, its value is null,
/// or it does not decode. Never throws.
template<JsonDecodable T> T decode(const QJsonObject &container, const QString &key, T defaultValue)
{
    const auto found = container.constFind(key);
    if (found == container.constEnd() || found->isNull())
        return defaultValue;
    try {
        return JsonCoding<T>::decode(*found);
    } catch (const JsonDecodingError &) {
        return defaultValue;
    }
}

} // namespace tunestead
