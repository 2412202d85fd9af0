/*
 * Writes the JSON bodies sent to ListenBrainz and reads its answers into plain structs.
 * `makeListen` fills a `Listen` from a recognized track, and the `toJson` methods nest from the
 * additional info outwards until `ListenPayload` produces the bytes. `submittedListenQuery` and
 * `isSubmittedListen` share one time window, the first to ask for listens around a submission and
 * the second to pick the right one from the answer. The readers leave the checking of required
 * fields to `JsonFields`.
 */
#include "app/channels/web_service/protocols/listen_brainz_wire_format.h"

#include "app/channels/web_service/json_fields.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/app_details/app_details.h"

#include <QJsonArray>

#include <cstdlib>

namespace tunestead {

namespace {

// Only an unset optional drops the key; a set but empty text is still written as "".
void insertIfSet(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

void insertIfSet(QJsonObject &object, const QString &key, const std::optional<qint64> &value)
{
    if (value)
        object.insert(key, *value);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QJsonObject AdditionalInfo::toJson() const
{
    QJsonObject object;
    insertIfSet(object, QStringLiteral("submission_client"), submissionClient);
    insertIfSet(object, QStringLiteral("submission_client_version"), submissionClientVersion);
    insertIfSet(object, QStringLiteral("duration_ms"), durationMs);
    insertIfSet(object, QStringLiteral("isrc"), isrc);
    insertIfSet(object, QStringLiteral("spotify_id"), spotifyID);
    return object;
}

QJsonObject TrackMetadata::toJson() const
{
    QJsonObject object { { QStringLiteral("artist_name"), artistName }, { QStringLiteral("track_name"), trackName } };
    insertIfSet(object, QStringLiteral("release_name"), releaseName);
    // Tests whether the optional is set, not whether it has content: a set `AdditionalInfo` with
    // no values is written as an empty object.
    if (additionalInfo)
        object.insert(QStringLiteral("additional_info"), additionalInfo->toJson());
    return object;
}

QJsonObject Listen::toJson() const
{
    QJsonObject object;
    insertIfSet(object, QStringLiteral("listened_at"), listenedAt);
    object.insert(QStringLiteral("track_metadata"), trackMetadata.toJson());
    return object;
}

QString ListenPayload::text(ListenType type)
{
    switch (type) {
    case ListenType::single:
        return QStringLiteral("single");
    case ListenType::playingNow:
        return QStringLiteral("playing_now");
    // Leaves the switch for the shared return below, so the function returns a value on every path
    // without a `default` case.
    case ListenType::importing:
        break;
    }
    return QStringLiteral("import");
}

QByteArray ListenPayload::toJson() const
{
    QJsonArray listens;
    for (const Listen &listen : payload)
        listens.append(listen.toJson());
    return compact({ { QStringLiteral("listen_type"), text(listenType) }, { QStringLiteral("payload"), listens } });
}

// The MSID is used only when the MBID is empty and the MSID is not. An empty MBID with MSID "abc"
// and score 1 gives {"recording_msid":"abc","score":1}. With both empty, the body still goes out
// with an empty `recording_mbid`, so callers must make sure one of them is set.
QByteArray FeedbackPayload::toJson() const
{
    if (recordingMBID.isEmpty() && !recordingMSID.isEmpty())
        return compact({ { QStringLiteral("recording_msid"), recordingMSID }, { QStringLiteral("score"), score } });
    return compact({ { QStringLiteral("recording_mbid"), recordingMBID }, { QStringLiteral("score"), score } });
}

QByteArray DeleteListenPayload::toJson() const
{
    return compact(
        { { QStringLiteral("listened_at"), listenedAt }, { QStringLiteral("recording_msid"), recordingMsid } });
}

namespace {

// Used for both the query and the match. If the two differed, the query could miss listens the
// match would accept, or fetch ones it must reject.
constexpr qint64 kMatchWindowSeconds = 2;

// Ignores case and outer white space only: " Hello " equals "hello", but different spacing inside
// a name or another spelling does not match.
bool sameName(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

} // namespace

// For 1000 this asks for the range 998 to 1002, with at most 5 listens.
SubmittedListenQuery submittedListenQuery(qint64 listenedAt)
{
    return { listenedAt - kMatchWindowSeconds, listenedAt + kMatchWindowSeconds, 5 };
}

// Both times are in seconds and the limit is inclusive: for 1000, a listen at 1002 can match and
// one at 1003 cannot. The names are compared too, because another track may lie within the same
// window.
bool isSubmittedListen(const ListenInfo &listen, qint64 listenedAt, const Track &track)
{
    return std::llabs(listen.listenedAt - listenedAt) <= kMatchWindowSeconds && sameName(listen.trackName, track.title)
        && sameName(listen.artistName, track.artist);
}

QString submissionClientName()
{
    return AppDetails::name() + QStringLiteral(" for Linux");
}

// Without `includeListenedAt` the time stays unset and `Listen::toJson` leaves out `listened_at`,
// as a playing-now payload needs.
Listen makeListen(const TrackWithContext &context, bool includeListenedAt)
{
    AdditionalInfo info;
    info.submissionClient = submissionClientName();
    info.submissionClientVersion = AppDetails::version();
    info.durationMs = wholeMilliseconds(context.track.duration);
    info.isrc = context.track.isrc;
    const auto spotify = context.enrichments.constFind(ChannelType::spotify);
    // The end test must come first, as the iterator may not be dereferenced when there is no
    // Spotify entry. With no entry or no URL, `spotifyID` stays unset and its key is left out. The
    // encoded form keeps spaces and non-ASCII characters percent-encoded.
    if (spotify != context.enrichments.constEnd() && spotify->url)
        info.spotifyID = spotify->url->toString(QUrl::FullyEncoded);

    Listen listen;
    if (includeListenedAt)
        listen.listenedAt = secondsSince1970(context.listen.recognizedAt);
    listen.trackMetadata.artistName = context.track.artist;
    listen.trackMetadata.trackName = context.track.title;
    listen.trackMetadata.releaseName = context.albumTitle();
    listen.trackMetadata.additionalInfo = info;
    return listen;
}

namespace ListenBrainzAnswers {

ValidateToken validateToken(const QJsonDocument &document)
{
    const QJsonObject object = JsonFields::object(document);
    return { JsonFields::requiredBool(object, QStringLiteral("valid")),
        JsonFields::optionalString(object, QStringLiteral("user_name")) };
}

QString status(const QJsonDocument &document)
{
    return JsonFields::requiredString(JsonFields::object(document), QStringLiteral("status"));
}

// An empty feedback array gives no score, which differs from a score of 0.
std::optional<qint64> firstFeedbackScore(const QJsonDocument &document)
{
    const QJsonArray feedback = JsonFields::requiredArray(JsonFields::object(document), QStringLiteral("feedback"));
    std::optional<qint64> first;
    for (const QJsonValue &item : feedback) {
        const qint64 score = JsonFields::requiredInteger(
            JsonFields::object(item, QStringLiteral("feedback")), QStringLiteral("score"));
        // Keeps the first score, so 1 followed by 0 gives 1. The loop still runs to the end, so a
        // later item without a valid score fails the whole answer.
        if (!first)
            first = score;
    }
    return first;
}

// One malformed item fails the whole answer rather than being skipped. An empty array gives an
// empty list, and the order of the answer is kept.
QList<ListenInfo> listens(const QJsonDocument &document)
{
    const QJsonObject payload = JsonFields::requiredObject(JsonFields::object(document), QStringLiteral("payload"));
    QList<ListenInfo> result;
    for (const QJsonValue &value : JsonFields::requiredArray(payload, QStringLiteral("listens"))) {
        const QJsonObject item = JsonFields::object(value, QStringLiteral("listens"));
        const QJsonObject metadata = JsonFields::requiredObject(item, QStringLiteral("track_metadata"));
        // The values are matched to the fields of `ListenInfo` by position. The last three are all
        // texts, so a swapped pair would still compile.
        result.append({ JsonFields::requiredInteger(item, QStringLiteral("listened_at")),
            JsonFields::requiredString(item, QStringLiteral("recording_msid")),
            JsonFields::requiredString(metadata, QStringLiteral("track_name")),
            JsonFields::requiredString(metadata, QStringLiteral("artist_name")) });
    }
    return result;
}

std::optional<MetadataLookupResult> metadataLookup(const QJsonDocument &document)
{
    const QJsonObject object = JsonFields::object(document);
    const std::optional<QString> mbid = JsonFields::optionalString(object, QStringLiteral("recording_mbid"));
    const std::optional<QString> release = JsonFields::optionalString(object, QStringLiteral("release_name"));
    // The recording id decides alone: a release name without it gives no result, while an id
    // without a release name does.
    if (!mbid)
        return std::nullopt;
    return MetadataLookupResult { *mbid, release };
}

} // namespace ListenBrainzAnswers

} // namespace tunestead
