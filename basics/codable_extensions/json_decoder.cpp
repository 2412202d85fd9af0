#include "basics/codable_extensions/json_decoder.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tunestead {

QJsonValue JsonDecoder::read(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument direct = QJsonDocument::fromJson(data, &error);
    if (error.error == QJsonParseError::NoError) {
        if (direct.isObject())
            return direct.object();
        return direct.array();
    }
    // A bare value (a number, a text, true, null) is parsed as the one element of an array.
    QJsonParseError wrappedError;
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + data + ']', &wrappedError);
    if (wrappedError.error == QJsonParseError::NoError && wrapped.isArray() && wrapped.array().size() == 1)
        return wrapped.array().first();
    throw JsonDecodingError(QStringLiteral("The data is not valid JSON: %1.").arg(error.errorString()));
}

} // namespace tunestead
