#include "platform/recognition/recognition_json.h"

#include <cmath>

namespace tunestead::recognition_json {

std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString string = value.toString().trimmed();
    if (string.isEmpty())
        return std::nullopt;
    return string;
}

std::optional<QString> identifier(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && number >= 0 && number == std::floor(number) && number < 9.0e15)
            return QString::number(qint64(number));
        return std::nullopt;
    }
    return text(value);
}

std::optional<double> number(const QJsonValue &value)
{
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(parsed))
            return parsed;
    }
    return std::nullopt;
}

std::optional<QUrl> webURL(const QJsonValue &value)
{
    const auto string = text(value);
    if (!string)
        return std::nullopt;
    const QUrl url(*string, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https" && url.scheme() != u"http"))
        return std::nullopt;
    return url;
}

} // namespace tunestead::recognition_json
