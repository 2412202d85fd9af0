/*
 * Turns Spotify answers into the `SpotifyAPI` result types, leaving the type checks to the
 * `JsonFields` helpers. A search answer takes two passes: the first checks the shape of every
 * item, the second builds a result from the first item alone. A required key of the wrong shape
 * ends a reader with an exception, while a search hit without a usable link gives an empty result.
 * Nothing is kept between calls, so the readers depend on no order.
 */
#include "app/channels/spotify/spotify_responses.h"

#include "app/channels/web_service/json_fields.h"
#include "kit/http/http_response.h"

#include <algorithm>

namespace tunestead::SpotifyResponses {

namespace {

using namespace JsonFields;

// Absent and null both give none, but any other value goes on to `requiredInteger`, so "height":
// null is none while "height": "64" throws.
std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return requiredInteger(object, key);
}

// A bad link gives none instead of throwing, so it costs only the value it stands for. Text
// without a scheme, such as "open.spotify.com/track/x", parses as a relative URL and is refused
// too.
std::optional<QUrl> validURL(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

struct Image
{
    QString url;
    qint64 height = 0;
};

// Picks by height: of 64 and 640 the second comes first after the sort. An image without a height
// counts as 0 and so sorts behind those with a positive one, and the stable sort keeps the
// answer's order among equal heights.
std::optional<QUrl> largestImage(const std::optional<QJsonArray> &images)
{
    if (!images)
        return std::nullopt;
    QList<Image> read;
    for (const QJsonValue &value : *images) {
        const QJsonObject image = object(value, QStringLiteral("images"));
        read.append({ requiredString(image, QStringLiteral("url")),
            optionalInteger(image, QStringLiteral("height")).value_or(0) });
        // Read only for its check: a width that is no integer makes the whole answer throw.
        optionalInteger(image, QStringLiteral("width"));
    }
    std::stable_sort(read.begin(), read.end(), [](const Image &a, const Image &b) { return a.height > b.height; });
    if (read.isEmpty())
        return std::nullopt;
    // Only the tallest image is tried; when its link is unusable there is no artwork, even if a
    // smaller one has a valid link.
    return validURL(read.first().url);
}

} // namespace

// "2001-03-12" gives 2001 and "2001" does as well. A sign takes one of the four places, so "+2001"
// is cut to "+200" and gives 200.
std::optional<qint64> releaseYear(const QString &releaseDate)
{
    if (releaseDate.size() < 4)
        return std::nullopt;
    const QString head = releaseDate.left(4);
    qsizetype start = 0;
    if (head.front() == u'+' || head.front() == u'-')
        start = 1;
    if (start == head.size())
        return std::nullopt;
    // Only ASCII digits may follow the sign. `toLongLong` alone would skip surrounding spaces and
    // read " 200" as 200.
    for (qsizetype i = start; i < head.size(); ++i) {
        if (head.at(i) < u'0' || head.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 year = head.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return year;
}

// A malformed item anywhere in the list makes this throw, although only the first one supplies the
// result. An empty list is a normal answer and gives none.
std::optional<SpotifyAPI::TrackResult> firstTrack(const QJsonDocument &document)
{
    const QJsonObject tracks = requiredObject(object(document), QStringLiteral("tracks"));
    const QJsonArray items = requiredArray(tracks, QStringLiteral("items"));
    // The whole answer must have the shape, not only the first item.
    QList<QJsonObject> read;
    for (const QJsonValue &value : items) {
        const QJsonObject item = JsonFields::object(value, QStringLiteral("items"));
        requiredString(item, QStringLiteral("id"));
        requiredString(item, QStringLiteral("name"));
        for (const QJsonValue &artist : requiredArray(item, QStringLiteral("artists"))) {
            const QJsonObject a = JsonFields::object(artist, QStringLiteral("artists"));
            requiredString(a, QStringLiteral("id"));
            requiredString(a, QStringLiteral("name"));
            optionalString(a, QStringLiteral("uri"));
        }
        if (const std::optional<QJsonObject> album = optionalObject(item, QStringLiteral("album"))) {
            optionalString(*album, QStringLiteral("name"));
            optionalString(*album, QStringLiteral("release_date"));
            largestImage(optionalArray(*album, QStringLiteral("images")));
        }
        optionalInteger(item, QStringLiteral("duration_ms"));
        optionalString(requiredObject(item, QStringLiteral("external_urls")), QStringLiteral("spotify"));
        read.append(item);
    }
    if (read.isEmpty())
        return std::nullopt;

    const QJsonObject &item = read.first();
    const std::optional<QUrl> url
        = validURL(optionalString(requiredObject(item, QStringLiteral("external_urls")), QStringLiteral("spotify")));
    // The result's `url` is not optional, so a first hit without a usable link yields no result;
    // the next hit is not tried in its place.
    if (!url)
        return std::nullopt;

    SpotifyAPI::TrackResult result;
    result.id = requiredString(item, QStringLiteral("id"));
    result.name = requiredString(item, QStringLiteral("name"));
    result.url = *url;
    const QJsonArray artists = requiredArray(item, QStringLiteral("artists"));
    for (qsizetype i = 0; i < artists.size(); ++i) {
        // A plain `toObject()` is enough here, because the checking pass above has already put
        // each artist through `JsonFields::object`.
        const QJsonObject artist = artists.at(i).toObject();
        const QString name = requiredString(artist, QStringLiteral("name"));
        if (i == 0)
            result.artist = name;
        // An artist without a "uri" is left out of `artists`, yet when it comes first its name
        // still becomes `artist`. So `artist` can be set while `artists` is empty.
        if (const std::optional<QString> uri = optionalString(artist, QStringLiteral("uri")))
            result.artists.append({ requiredString(artist, QStringLiteral("id")), name, *uri });
    }
    if (const std::optional<QJsonObject> album = optionalObject(item, QStringLiteral("album"))) {
        result.albumTitle = optionalString(*album, QStringLiteral("name"));
        result.releaseDate = optionalString(*album, QStringLiteral("release_date"));
        if (result.releaseDate)
            result.releaseYear = releaseYear(*result.releaseDate);
        result.artworkURL = largestImage(optionalArray(*album, QStringLiteral("images")));
    }
    result.durationMs = optionalInteger(item, QStringLiteral("duration_ms"));
    return result;
}

SpotifyAPI::TokenResponse token(const QJsonDocument &document)
{
    const QJsonObject answer = object(document);
    SpotifyAPI::TokenResponse response;
    response.accessToken = requiredString(answer, QStringLiteral("access_token"));
    requiredString(answer, QStringLiteral("token_type"));
    response.expiresIn = requiredInteger(answer, QStringLiteral("expires_in"));
    response.refreshToken = optionalString(answer, QStringLiteral("refresh_token"));
    optionalString(answer, QStringLiteral("scope"));
    return response;
}

SpotifyAPI::UserProfile userProfile(const QJsonDocument &document)
{
    const QJsonObject answer = object(document);
    const QString id = requiredString(answer, QStringLiteral("id"));
    return { id, optionalString(answer, QStringLiteral("display_name")).value_or(id) };
}

// Keeps the order of the answer. One item without an id or name makes the whole read throw, so a
// partial list is not returned.
QList<SpotifyAPI::PlaylistSummary> playlists(const QJsonDocument &document)
{
    QList<SpotifyAPI::PlaylistSummary> summaries;
    for (const QJsonValue &value : requiredArray(object(document), QStringLiteral("items"))) {
        const QJsonObject item = JsonFields::object(value, QStringLiteral("items"));
        summaries.append({ requiredString(item, QStringLiteral("id")), requiredString(item, QStringLiteral("name")) });
    }
    return summaries;
}

// {"error":"invalid_grant"} gives "invalid_grant". An "error" that is an object, as in
// {"error":{"status":401}}, gives none, and so does a body whose top level is an array.
std::optional<QString> oauthError(const QByteArray &body)
{
    const QJsonDocument document = parseJsonAnswer(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!error.isString())
        return std::nullopt;
    return error.toString();
}

} // namespace tunestead::SpotifyResponses
