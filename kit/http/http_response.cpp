#include "kit/http/http_response.h"

#include "kit/http/http_error.h"

#include <QJsonParseError>

namespace tunestead {

void validateStatus(const HttpResponse &response, int first, int last)
{
    if (response.statusCode < first || response.statusCode > last)
        throw HttpError::unacceptableStatus(response);
}

QJsonDocument decodeJson(const HttpResponse &response, const QSet<int> &emptyResponseCodes)
{
    if (response.body.trimmed().isEmpty()) {
        if (emptyResponseCodes.contains(response.statusCode))
            return {};
        throw HttpError::decoding(QStringLiteral("the body is empty"), response);
    }
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw HttpError::decoding(
            parseError.errorString() + u" at offset " + QString::number(parseError.offset), response);
    return document;
}

} // namespace tunestead
