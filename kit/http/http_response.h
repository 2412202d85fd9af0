#pragma once

#include "kit/http/http_headers.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QString>
#include <QUrl>

namespace tunestead {

/// What a server answered: any status, including errors; transport failures throw `HttpError`.
struct HttpResponse
{
    int statusCode = 0;
    /// The URL that answered (after the redirects that were followed).
    QUrl url;
    HttpHeaders headers;
    QByteArray body;

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

/// Throws `HttpError` (unacceptable status) unless the status lies in [first, last].
void validateStatus(const HttpResponse &response, int first = 200, int last = 299);

/// Parses the body as JSON. An empty body is accepted, as a null document, only when the status is
/// one of `emptyResponseCodes` (204 and 205 by default; pass {} when the caller needs a body).
/// Anything else that is not JSON throws `HttpError` (decoding), which is never retried.
QJsonDocument decodeJson(const HttpResponse &response, const QSet<int> &emptyResponseCodes = { 204, 205 });

/// An answer's JSON as `QJsonDocument::fromJson` reads it, but with every unpaired surrogate in
/// its texts and member names made U+FFFD: JSON may escape one alone ("\ud800"), and UTF-8 cannot
/// carry it. Where two member names of one object would become one, the document is refused
/// (`IllegalEscapeSequence`) rather than lose a member. Every answer whose texts are kept is read
/// through here.
QJsonDocument parseJsonAnswer(const QByteArray &body, QJsonParseError *error = nullptr);
/// `text` with every unpaired surrogate made U+FFFD.
QString withoutUnpairedSurrogates(const QString &text);

} // namespace tunestead
