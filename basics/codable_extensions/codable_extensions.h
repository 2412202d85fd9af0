#pragma once

#include "basics/codable_extensions/json_encoder.h"

#include <QLoggingCategory>
#include <QString>

#include <optional>

namespace tunestead {

Q_DECLARE_LOGGING_CATEGORY(lcCodableExtensions)

namespace detail {
void logEncodingError(const QString &description);
}

/// The value as JSON text through `encoder`; a given `outputFormatting` is set on the encoder
/// first and stays set. An encoding error is logged and gives no value.
template<JsonEncodable T>
std::optional<QString> toJSON(
    const T &value, JsonEncoder &encoder, std::optional<JsonEncoder::OutputFormatting> outputFormatting = std::nullopt)
{
    if (outputFormatting)
        encoder.outputFormatting = *outputFormatting;
    try {
        return QString::fromUtf8(encoder.encode(value));
    } catch (const JsonEncodingError &error) {
        detail::logEncodingError(error.description());
        return std::nullopt;
    }
}

} // namespace tunestead
