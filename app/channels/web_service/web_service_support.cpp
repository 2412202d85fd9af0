/*
 * Turns addresses typed by the user into request URLs, and shapes addresses, times and messages
 * for services and logs. A typed base address is trimmed and checked for "?" and "#"; `serviceURL`
 * then resolves its dot segments, appends the endpoint's path and adds the encoded query. The
 * address functions read the text tolerantly, as a user may type it, while parts already encoded
 * are set strictly so that they are not altered again. The number helpers return nothing for
 * values a 64-bit integer cannot hold.
 */
#include "app/channels/web_service/web_service_support.h"

#include "kit/async/generators.h"
#include "kit/settings/settings.h"

#include <cmath>
#include <limits>

namespace tunestead {

// Blank text falls back to the key's default, and trailing slashes are removed from either one.
QString hostSetting(const Settings &settings, const SettingKey<QString> &key)
{
    QString text = settings.value(key).trimmed();
    if (text.isEmpty())
        text = key.defaultValue;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

namespace {

/// `url` with its path's "." and ".." segments resolved. QUrl keeps an encoded dot ("%2e") as
/// it is, which a server decodes and then may resolve itself: those count as dots here. Nothing
/// climbs above the root.
QUrl normalisedPath(const QUrl &url)
{
    // Split while still encoded, so that a "%2F" inside a segment does not count as a separator.
    // For "/a/%2e%2e/b" the segments are "", "a", "%2e%2e" and "b", and the result is "/b".
    const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    QStringList kept;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &segment = segments.at(i);
        // Decoded for the comparison only; a segment that is kept goes into the result in its
        // encoded form.
        const QString dots = QUrl::fromPercentEncoding(segment.toLatin1());
        const bool last = i + 1 == segments.size();
        if (dots == u".") {
            // An empty last segment preserves the closing slash: "/a/." becomes "/a/".
            if (last)
                kept << QString();
            continue;
        }
        if (dots == u"..") {
            // The first entry is the empty text before the leading slash. It must stay or the path
            // would turn relative; "/../x" therefore gives "/x".
            if (kept.size() > 1)
                kept.removeLast();
            if (last)
                kept << QString();
            continue;
        }
        kept << segment;
    }
    QUrl result = url;
    result.setPath(kept.join(QLatin1Char('/')), QUrl::StrictMode);
    return result;
}

} // namespace

// An endpoint's path is appended to the base as text, so behind either character it would land in
// the query or the fragment.
bool isServiceBaseAddress(const QString &baseURL)
{
    return !baseURL.contains(QLatin1Char('?')) && !baseURL.contains(QLatin1Char('#'));
}

std::optional<QString> serverAddressRequirement(const QString &baseURL)
{
    const QString base = baseURL.trimmed();
    if (base.isEmpty())
        return QStringLiteral("No server address: enter the server's address in the channel's settings");
    if (!isServiceBaseAddress(base)) {
        return QStringLiteral("The server address has a \"?\" or \"#\", behind which the requests would go "
                              "elsewhere: change the address in the channel's settings");
    }
    if (!isWebAddress(QUrl(base, QUrl::TolerantMode))) {
        return QStringLiteral(
            "The server address is no http or https address: change the address in the channel's settings");
    }
    return std::nullopt;
}

QUrl serviceURL(const QString &baseURL, const QString &path, const ServiceQuery &query)
{
    QString base = baseURL.trimmed();
    // The empty URL returned here is invalid, which a caller can test for.
    if (!isServiceBaseAddress(base))
        return {};
    // The base as typed is normalised; the endpoint's path is the code's own.
    base = normalisedPath(QUrl(base, QUrl::TolerantMode)).toString(QUrl::FullyEncoded);
    // `path` brings its own leading slash, so those at the end of the base go: "/api/" and
    // "/1/submit" join as "/api/1/submit".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + path, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        QByteArray encoded;
        for (const auto &[name, value] : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            // Encoded by hand so that "+", "&" and "=" inside a value cannot be read as part of
            // the query's syntax: "a+b&c" becomes "a%2Bb%26c".
            encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

// A slash in the value is encoded as well, so "AC/DC" stays one segment, "AC%2FDC".
QString encodedPathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Builds a new URL from scheme and host alone, so the user info, port, path and query are left
// behind. Without a host the result is empty.
QString reportableOrigin(const QString &baseURL)
{
    const QUrl url(baseURL.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host(QUrl::FullyEncoded), QUrl::StrictMode);
    return origin.toString(QUrl::FullyEncoded);
}

// Keeps the port and the path, unlike `reportableOrigin`, but drops the user info, query and
// fragment.
QString loggableURL(const QString &baseURL)
{
    const QUrl url(baseURL.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return QStringLiteral("(invalid address)");
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// An invalid date gives 0, the same as the epoch itself.
qint64 secondsSince1970(const QDateTime &date)
{
    if (!date.isValid())
        return 0;
    // Integer division cuts toward zero, also for dates before 1970.
    return date.toMSecsSinceEpoch() / 1000;
}

namespace {
std::optional<qint64> truncated(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    const double cut = std::trunc(*value);
    // The limit lies just below 2^63, about 9.223e18: converting a double beyond the range of
    // `qint64` is undefined behaviour.
    if (cut >= 9.2e18 || cut <= -9.2e18)
        return std::nullopt;
    return qint64(cut);
}
} // namespace

std::optional<qint64> wholeMilliseconds(std::optional<double> seconds)
{
    if (!seconds)
        return std::nullopt;
    // Scaled before it is cut, so the fraction counts: 1.2345 seconds give 1234. A product that
    // overflows to infinity is turned away by `truncated`.
    return truncated(*seconds * 1000.0);
}

// Cuts toward zero and does not round: 59.9 gives 59, and -0.5 gives 0.
std::optional<qint64> wholeSeconds(std::optional<double> seconds)
{
    return truncated(seconds);
}

QString unacceptableStatusText(int status)
{
    return QStringLiteral("Response status code was unacceptable: %1.").arg(status);
}

QString webPageAnswerMessage()
{
    return QStringLiteral("The address answered with a web page, not the service's API. Check the server address.");
}

QString webPageAnswerPlainForm(const QString &summary)
{
    return QStringLiteral("invalidResponse(answer: %1)").arg(summary);
}

} // namespace tunestead
