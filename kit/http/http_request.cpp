/*
 * Builds request values without sending or checking them; the URL is taken as given, even if
 * invalid.
 */
#include "kit/http/http_request.h"

namespace tunestead {

HttpRequest HttpRequest::get(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

HttpRequest HttpRequest::withBody(
    const QByteArray &method, const QUrl &url, const QByteArray &contentType, QByteArray body)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    // With an empty type no Content-Type header is set at all.
    if (!contentType.isEmpty())
        request.headers.set(QByteArrayLiteral("Content-Type"), contentType);
    request.body = std::move(body);
    return request;
}

} // namespace tunestead
