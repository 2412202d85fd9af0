#pragma once

#include "basics/app_intents_helpers/app_intents_helpers.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tunestead {

/// The dictionary as compact JSON in an intent file of the JSON content type, named `filename`
/// or "intent-data". Values must be ones JSON represents (texts, finite numbers, truth values,
/// null, and lists and maps of these); any other throws JsonEncodingError.
IntentFile toIntentFile(const QVariantMap &dictionary, const std::optional<QString> &filename = std::nullopt);

/// The dictionary as pretty-printed JSON text; throws JsonEncodingError as `toIntentFile` does.
QString toJSONString(const QVariantMap &dictionary);

} // namespace tunestead
