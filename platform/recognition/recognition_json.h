#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace tunestead::recognition_json {

/// The most characters (code points) a text from a recognition answer keeps.
constexpr qsizetype maxTextLength = 1000;

/// Text from a recognition service made safe to store, show and send on: control characters
/// dropped (tabs and line breaks become spaces), direction embeddings, overrides, isolates and
/// marks dropped, trimmed, and cut to `maxTextLength` at a grapheme boundary.
QString cleanedText(const QString &text);

/// Non-empty cleaned text, or none.
std::optional<QString> text(const QJsonValue &value);
/// Text or a whole number given as a number, as some catalogs write identifiers.
std::optional<QString> identifier(const QJsonValue &value);
/// A number, or a number written as text.
std::optional<double> number(const QJsonValue &value);
/// A whole number that fits 64 bits, or one written as text; none for a fraction or a larger number.
std::optional<qint64> integer(const QJsonValue &value);
/// An http or https address, or none; also none when cleaning would change it.
std::optional<QUrl> webURL(const QJsonValue &value);

} // namespace tunestead::recognition_json
