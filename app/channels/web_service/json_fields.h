#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tunestead {

/// An answer that does not have the shape a decoder asks for.
class WireFormatError : public std::runtime_error
{
public:
    explicit WireFormatError(const QString &detail);
    QString detail() const { return QString::fromUtf8(what()); }
};

/// Strict readers of JSON answers: a required key that is missing or null, or any value of
/// another JSON type, throws `WireFormatError`; an optional key holding null counts as absent.
namespace JsonFields {

QJsonObject object(const QJsonDocument &document);
QJsonObject object(const QJsonValue &value, const QString &what);

QString requiredString(const QJsonObject &object, const QString &key);
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
bool requiredBool(const QJsonObject &object, const QString &key);
/// A JSON number that is a whole 64-bit value.
qint64 requiredInteger(const QJsonObject &object, const QString &key);
QJsonArray requiredArray(const QJsonObject &object, const QString &key);
std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key);
QJsonObject requiredObject(const QJsonObject &object, const QString &key);
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key);

} // namespace JsonFields

} // namespace tunestead
