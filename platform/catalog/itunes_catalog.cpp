/*
 * Asks the iTunes lookup and search endpoints for a song and turns the answer into a CatalogSong.
 * lookup() and search() differ only in the address they build; both hand it to fetch(), which
 * sends the request, checks the status and passes the JSON to firstSong(). An answer without a
 * usable song is an empty result, while a body that is not a JSON object raises HttpError.
 */
#include "platform/catalog/itunes_catalog.h"

#include "platform/catalog/catalog_request.h"

#include "basics/codable_extensions/json_coding.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tunestead {

namespace {

// Brings an identifier to text whether it arrives as a number or a string: 42 and "42" give the
// same result. Negative numbers and empty strings give none.
std::optional<QString> idText(const QJsonValue &value)
{
    if (value.isDouble()) {
        const std::optional<qint64> number = jsonWholeNumber(value);
        if (number && *number >= 0)
            return QString::number(*number);
        return std::nullopt;
    }
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    return std::nullopt;
}

// A missing key, a value of another type and an empty string all come out as none, so callers have
// one case to handle.
std::optional<QString> text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace

ITunesCatalog::ITunesCatalog(HttpSession session, QString baseURL, std::optional<JitteredRetryPolicy> retryPolicy)
    : m_session(std::move(session))
    , m_baseURL(std::move(baseURL))
    , m_retryPolicy(std::move(retryPolicy))
{
}

QUrl ITunesCatalog::lookupURL(const QString &songID) const
{
    return CatalogRequest::url(m_baseURL, QStringLiteral("/lookup"), { { QStringLiteral("id"), songID } });
}

QUrl ITunesCatalog::searchURL(const QString &term, int limit) const
{
    return CatalogRequest::url(m_baseURL, QStringLiteral("/search"),
        { { QStringLiteral("term"), term }, { QStringLiteral("media"), QStringLiteral("music") },
            { QStringLiteral("entity"), QStringLiteral("song") }, { QStringLiteral("limit"), QString::number(limit) } });
}

// The arguments are taken by value so that the coroutine owns them while it is suspended;
// references could dangle by then.
QCoro::Task<std::optional<CatalogSong>> ITunesCatalog::lookup(QString songID, CancellationToken token) const
{
    const QUrl url = lookupURL(songID);
    std::optional<CatalogSong> song = co_await fetch(url, token);
    co_return song;
}

QCoro::Task<std::optional<CatalogSong>> ITunesCatalog::search(QString term, int limit, CancellationToken token) const
{
    const QUrl url = searchURL(term, limit);
    std::optional<CatalogSong> song = co_await fetch(url, token);
    co_return song;
}

QCoro::Task<std::optional<CatalogSong>> ITunesCatalog::fetch(QUrl url, CancellationToken token) const
{
    HttpRequestOptions options;
    options.retryPolicy = m_retryPolicy;
    options.cancellation = token;
    const HttpRequest request = HttpRequest::get(url);
    QCoro::Task<HttpResponse> sending = m_session.send(request, options);
    const HttpResponse response = co_await std::move(sending);
    // The status comes before the body, since an error answer need not contain JSON at all.
    validateStatus(response);
    co_return firstSong(CatalogRequest::jsonObjectBody(response));
}

std::optional<CatalogSong> ITunesCatalog::firstSong(const QJsonDocument &document)
{
    // A missing "results", or one that is no array, becomes an empty array and so ends as none.
    const QJsonArray results = document.object().value(QLatin1String("results")).toArray();
    for (const QJsonValue &entry : results) {
        const QJsonObject item = entry.toObject();
        if (item.value(QLatin1String("wrapperType")).toString() != u"track"
            || item.value(QLatin1String("kind")).toString() != u"song")
            continue;
        const std::optional<QString> id = idText(item.value(QLatin1String("trackId")));
        const std::optional<QString> title = text(item, "trackName");
        // A song needs both an identifier and a title. An entry without them is skipped, so the
        // first complete song in the order of the answer wins.
        if (!id || !title)
            continue;
        CatalogSong song;
        song.id = *id;
        song.title = *title;
        song.artistName = text(item, "artistName").value_or(QString());
        song.albumTitle = text(item, "collectionName");
        // A date that cannot be read leaves the field empty and does not reject the song.
        if (const auto released = text(item, "releaseDate"))
            song.releaseDate = CatalogRequest::releaseDate(*released);
        const QJsonValue millis = item.value(QLatin1String("trackTimeMillis"));
        // Milliseconds become seconds, 215000 giving 215.0. Zero, negative or non-numeric values
        // leave the duration unknown.
        if (millis.isDouble() && millis.toDouble() > 0)
            song.duration = millis.toDouble() / 1000.0;
        const std::optional<QString> artistID = idText(item.value(QLatin1String("artistId")));
        // An artist is listed only when both identifier and name are there; the prefix turns 42
        // into "itunes:42", apart from the other catalog's identifiers.
        if (artistID && !song.artistName.isEmpty())
            song.artists.append({ QStringLiteral("itunes:") + *artistID, song.artistName });
        return song;
    }
    return std::nullopt;
}

} // namespace tunestead
