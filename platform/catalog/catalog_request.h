#pragma once

#include "kit/http/http_response.h"

#include <QDate>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace tunestead::CatalogRequest {

/// `path` (already percent-encoded) below `baseURL`, whose trailing slashes are dropped, with the
/// query items percent-encoded in full: "+" and "&" in an artist's name stay part of the value.
QUrl url(const QString &baseURL, const QString &path, const QList<std::pair<QString, QString>> &query = {});

/// A value as one path segment: everything but the unreserved characters percent-encoded, "/"
/// included, so outside data can never reach another route.
QString pathSegment(const QString &value);

/// The body as JSON; throws `HttpError` (decoding) when it is not a JSON object.
QJsonDocument jsonObjectBody(const HttpResponse &response);

/// "yyyy", "yyyy-MM" or "yyyy-MM-dd" (missing parts are the first month or day), or an ISO date
/// and time, whose day in UTC counts. None for anything else.
std::optional<QDate> releaseDate(const QString &text);

} // namespace tunestead::CatalogRequest
