#pragma once

#include "basics/app_intents_helpers/app_intents_helpers.h"

#include <QByteArray>
#include <QMimeType>
#include <QString>

#include <optional>

namespace tunestead {

/// The bytes as an intent file of `contentType`, named `filename` or "intent-data".
IntentFile toIntentFile(
    const QByteArray &data, const QMimeType &contentType, const std::optional<QString> &filename = std::nullopt);

/// The bytes read as UTF-8 text; nothing when they are not valid UTF-8.
std::optional<QString> toString(const QByteArray &data);

} // namespace tunestead
