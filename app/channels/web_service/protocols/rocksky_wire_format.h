#pragma once

#include "app/channels/web_service/protocols/listen_brainz_wire_format.h"
#include "app/persistence/database/track_with_context.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tunestead {

// Rocksky's submission API takes the ListenBrainz listen body with the same keys and values.
using RockskyListen = Listen;
using RockskyTrackMetadata = TrackMetadata;
using RockskyAdditionalInfo = AdditionalInfo;

struct RockskyListenPayload
{
    enum class ListenType
    {
        single,
        playingNow,
    };

    ListenType listenType = ListenType::single;
    QList<RockskyListen> payload;

    /// "single" or "playing_now".
    static QString text(ListenType type);
    QByteArray toJson() const;
};

/// Who a token belongs to.
struct RockskyValidatedUser
{
    QString username;
    /// The account's AT Protocol DID, as the server gave it.
    std::optional<QString> did;
    bool operator==(const RockskyValidatedUser &) const = default;
};

/// One scrobble of an account's record list.
struct RockskyScrobble
{
    QString title;
    QString artist;
    std::optional<QString> album;
    std::optional<QString> albumArt;
    /// The at:// URI of the scrobble's record.
    std::optional<QString> trackUri;
    /// An RFC 3339 time.
    std::optional<QString> createdAt;
    bool operator==(const RockskyScrobble &) const = default;
};

/// A track's page on the Rocksky web site, as enrichment keeps it.
struct RockskyTrackLookupResult
{
    QUrl url;
    std::optional<QString> albumTitle;
    std::optional<QUrl> artworkURL;
    bool operator==(const RockskyTrackLookupResult &) const = default;
};

/// The same listen as for ListenBrainz.
RockskyListen makeRockskyListen(const TrackWithContext &context, bool includeListenedAt);

/// Readers of the answers; each throws `WireFormatError` for an answer of another shape.
namespace RockskyAnswers {

struct ValidateToken
{
    bool valid = false;
    std::optional<QString> userName;
    std::optional<QString> did;
};

ValidateToken validateToken(const QJsonDocument &document);
/// The "scrobbles" of an account-scrobbles answer; one scrobble without "title" or "artist"
/// fails the whole answer.
QList<RockskyScrobble> actorScrobbles(const QJsonDocument &document);

} // namespace RockskyAnswers

/// Seconds since 1970 of an RFC 3339 time with or without fractional seconds; none otherwise.
std::optional<double> rfc3339Seconds(const QString &text);

/// The scrobble of a listen: the first whose artist and title equal the listen's without regard
/// to case, else the one closest in time among those less than 2 seconds away (the earlier in
/// the list on a tie); none when no scrobble qualifies.
std::optional<RockskyScrobble> bestMatchingScrobble(
    const QList<RockskyScrobble> &scrobbles, const QString &artist, const QString &title, const QDateTime &listenedAt);

/// The page of a record on the Rocksky web site: "at://DID/a.b.c/KEY" gives
/// webBase + "/DID/c/KEY"; none for another scheme, a URI without three parts, or a text
/// that is no valid URL.
std::optional<QUrl> pageURL(const QString &atURI, const QString &webBase);

} // namespace tunestead
