#pragma once

#include "app/channels/spotify/spotify_log.h"
#include "kit/async/generators.h"
#include "kit/deps/source_location.h"
#include "kit/http/http_error.h"
#include "kit/http/http_request.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <utility>

namespace tunestead {

/// What both halves of `SpotifyAPI` build their requests and log lines with.
namespace SpotifyRequestSupport {

inline void logLine(ChannelLogLevel level, const QString &message, const char *function,
    SourceLocation location = SourceLocation::current())
{
    writeChannelLog(lcSpotifyAPI, level, message, function, location);
}

inline QString trimmedBase(QString base)
{
    base = base.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

/// "[<UUID>] ", else "[<fallback>] ", else nothing.
inline QString prefixFor(const std::optional<QUuid> &id, const QString &fallback)
{
    if (id)
        return QLatin1Char('[') + uuidString(*id) + QStringLiteral("] ");
    if (fallback.isEmpty())
        return {};
    return QLatin1Char('[') + fallback + QStringLiteral("] ");
}

/// Fields in alphabetical order of their names, values percent-encoded in full.
inline QByteArray formBody(QList<std::pair<QString, QString>> fields)
{
    std::stable_sort(fields.begin(), fields.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

inline HttpRequest bearer(HttpRequest request, const QString &token)
{
    request.headers.set(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    return request;
}

/// The track URI as a query value: ":" stays, everything else but the unreserved characters
/// is escaped, so an identifier from outside data can never add a parameter.
inline QString trackURIQueryValue(const QString &trackID)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("spotify:track:") + trackID, ":"));
}

} // namespace SpotifyRequestSupport

} // namespace tunestead
