/*
 * Looks up a recording by ISRC at MusicBrainz and turns the JSON answer into a song. A look-up
 * first normalises the ISRC, then waits for its turn, sends the request and reads the first usable
 * recording. The turn state is shared by the look-ups of a catalog and spaces their starts on the
 * injected clock.
 */
#include "platform/catalog/musicbrainz_catalog.h"

#include "platform/catalog/catalog_request.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace tunestead {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers test for
// emptiness alone.
QString stringValue(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Dates are compared as text: for a recording first released in "2013", a release dated "2013"
// matches and one dated "2013-04-19" does not. Without a match the first titled release is used,
// and with no titled release there is no album.
std::optional<QString> albumOf(const QJsonObject &recording, const QString &firstReleaseDate)
{
    const QJsonArray releases = recording.value(QLatin1String("releases")).toArray();
    std::optional<QString> first;
    for (const QJsonValue &entry : releases) {
        const QJsonObject release = entry.toObject();
        const QString title = stringValue(release, "title");
        if (title.isEmpty())
            continue;
        // The release the recording first came out on names its album best.
        if (!firstReleaseDate.isEmpty() && stringValue(release, "date") == firstReleaseDate)
            return title;
        if (!first)
            first = title;
    }
    return first;
}

} // namespace

MusicBrainzCatalog::MusicBrainzCatalog(HttpSession session, QString baseURL, QString userAgent,
    std::shared_ptr<Clock> clock, std::optional<JitteredRetryPolicy> retryPolicy)
    : m_session(std::move(session))
    , m_baseURL(std::move(baseURL))
    , m_userAgent(std::move(userAgent))
    , m_clock(std::move(clock))
    , m_retryPolicy(std::move(retryPolicy))
{
}

QString MusicBrainzCatalog::userAgent(const QString &appName, const QString &version, const QString &contactURL)
{
    return appName + u'/' + version + QStringLiteral(" ( ") + contactURL.trimmed() + QStringLiteral(" )");
}

// For example, "usqx-91300108" becomes "USQX91300108", which the pattern splits into US, QX9 and
// 1300108. The pattern is matched after the clean-up, so it needs no case for hyphens or blanks.
std::optional<QString> MusicBrainzCatalog::normalizedISRC(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z]{2}[A-Z0-9]{3}[0-9]{7}$"));
    QString plain = text.toUpper();
    plain.remove(u'-');
    plain.remove(u' ');
    if (!pattern.match(plain).hasMatch())
        return std::nullopt;
    return plain;
}

QUrl MusicBrainzCatalog::isrcURL(const QString &isrc) const
{
    return CatalogRequest::url(m_baseURL, QStringLiteral("/ws/2/isrc/") + CatalogRequest::pathSegment(isrc),
        { { QStringLiteral("inc"), QStringLiteral("artists releases") }, { QStringLiteral("fmt"), QStringLiteral("json") } });
}

QCoro::Task<void> MusicBrainzCatalog::waitForTurn(CancellationToken token) const
{
    // Each request reserves the next free start, one spacing after the one before it, so
    // callers that overlap still go out one per second.
    const Duration now = m_clock->now();
    const Duration start = m_turns->nextStart ? std::max(now, *m_turns->nextStart) : now;
    // Written before the co_await below, because other callers may run while this one sleeps and
    // must find the slot taken. Three calls at time 0 get the starts 0, 1 and 2 seconds; after a
    // quiet spell std::max picks the present, so unused slots do not add up to a burst.
    m_turns->nextStart = start + requestSpacing;
    if (start > now) {
        const bool waited = co_await m_clock->sleep(start - now, token);
        if (!waited)
            throw CancelledError();
    }
}

QCoro::Task<std::optional<CatalogSong>> MusicBrainzCatalog::lookupByISRC(QString isrc, CancellationToken token) const
{
    // Checked before waitForTurn so that a malformed text neither waits nor uses up a turn.
    const std::optional<QString> plain = normalizedISRC(isrc);
    if (!plain)
        co_return std::nullopt;
    co_await waitForTurn(token);

    HttpRequest request = HttpRequest::get(isrcURL(*plain));
    request.headers.set("User-Agent", m_userAgent.toUtf8());
    request.headers.set("Accept", "application/json");
    HttpRequestOptions options;
    options.retryPolicy = m_retryPolicy;
    options.cancellation = token;
    const HttpResponse response = co_await m_session.send(request, options);
    // Must come before validateStatus, which would report the 404 as an error instead of as no
    // recording.
    if (response.statusCode == 404)
        co_return std::nullopt;
    validateStatus(response);
    co_return firstRecording(CatalogRequest::jsonObjectBody(response));
}

std::optional<CatalogSong> MusicBrainzCatalog::firstRecording(const QJsonDocument &document)
{
    const QJsonArray recordings = document.object().value(QLatin1String("recordings")).toArray();
    for (const QJsonValue &entry : recordings) {
        const QJsonObject recording = entry.toObject();
        const QString id = stringValue(recording, "id");
        const QString title = stringValue(recording, "title");
        if (id.isEmpty() || title.isEmpty())
            continue;
        CatalogSong song;
        song.id = id;
        song.title = title;
        // The text is kept beside the parsed date because albumOf needs it as written: "2013"
        // parses to 1 January 2013 and would no longer equal a release's "2013".
        const QString firstReleaseDate = stringValue(recording, "first-release-date");
        song.releaseDate = CatalogRequest::releaseDate(firstReleaseDate);
        song.albumTitle = albumOf(recording, firstReleaseDate);
        const QJsonValue length = recording.value(QLatin1String("length"));
        // The length is in milliseconds, so 248000 gives 248 seconds. A missing, null or zero
        // length leaves the duration unset.
        if (length.isDouble() && length.toDouble() > 0)
            song.duration = length.toDouble() / 1000.0;
        for (const QJsonValue &creditValue : recording.value(QLatin1String("artist-credit")).toArray()) {
            const QJsonObject credit = creditValue.toObject();
            const QJsonObject artist = credit.value(QLatin1String("artist")).toObject();
            const QString artistName = stringValue(artist, "name");
            // The credit's own name wins whenever the key is present, as it can differ from the
            // artist's name.
            const QString credited = credit.contains(QLatin1String("name")) ? stringValue(credit, "name") : artistName;
            // The join phrase holds its own blanks: "A" with " feat. " followed by "B" gives "A
            // feat. B".
            song.artistName += credited + stringValue(credit, "joinphrase");
            const QString artistID = stringValue(artist, "id");
            // A credit without an identifier or artist name is left out of the list, though its
            // text already stands in artistName.
            if (!artistID.isEmpty() && !artistName.isEmpty())
                song.artists.append({ QStringLiteral("mb:") + artistID, artistName });
        }
        return song;
    }
    return std::nullopt;
}

} // namespace tunestead
