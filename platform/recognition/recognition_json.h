#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace tunestead::recognition_json {

/// Non-empty text, or none.
std::optional<QString> text(const QJsonValue &value);
/// Text or a whole number given as a number, as some catalogs write identifiers.
std::optional<QString> identifier(const QJsonValue &value);
/// A number, or a number written as text.
std::optional<double> number(const QJsonValue &value);
/// An http or https address, or none.
std::optional<QUrl> webURL(const QJsonValue &value);

} // namespace tunestead::recognition_json
