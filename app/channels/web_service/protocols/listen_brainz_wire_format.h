#pragma once

#include "app/persistence/database/track_with_context.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tunestead {

// The JSON bodies of the ListenBrainz API (also spoken by compatible servers and, for
// submissions, by Rocksky). Absent optional values leave their key out: no null is written.

struct AdditionalInfo
{
    std::optional<QString> submissionClient;
    std::optional<QString> submissionClientVersion;
    std::optional<qint64> durationMs;
    std::optional<QString> isrc;
    /// A full Spotify track URL.
    std::optional<QString> spotifyID;

    QJsonObject toJson() const;
    bool operator==(const AdditionalInfo &) const = default;
};

struct TrackMetadata
{
    QString artistName;
    QString trackName;
    std::optional<QString> releaseName;
    std::optional<AdditionalInfo> additionalInfo;

    QJsonObject toJson() const;
    bool operator==(const TrackMetadata &) const = default;
};

struct Listen
{
    /// Seconds since 1970; absent in a playing-now payload.
    std::optional<qint64> listenedAt;
    TrackMetadata trackMetadata;

    QJsonObject toJson() const;
    bool operator==(const Listen &) const = default;
};

struct ListenPayload
{
    enum class ListenType
    {
        single,
        playingNow,
        /// Never sent: bulk imports are not something the application does.
        importing,
    };

    ListenType listenType = ListenType::single;
    QList<Listen> payload;

    /// "single", "playing_now" or "import".
    static QString text(ListenType type);
    QByteArray toJson() const;
};

/// A like (score 1) or its removal (0) of a recording: by its MusicBrainz id or, for one
/// MusicBrainz does not know, by the MSID ListenBrainz gave the listen (the MBID when both are set).
struct FeedbackPayload
{
    QString recordingMBID;
    qint64 score = 0;
    QString recordingMSID = {};
    QByteArray toJson() const;
};

struct DeleteListenPayload
{
    qint64 listenedAt = 0;
    QString recordingMsid;
    QByteArray toJson() const;
};

/// A recording MBID found for an artist and a title.
struct MetadataLookupResult
{
    QString recordingMBID;
    std::optional<QString> releaseName;
    bool operator==(const MetadataLookupResult &) const = default;
};

/// One listen of a user as the service recorded it.
struct ListenInfo
{
    qint64 listenedAt = 0;
    QString recordingMSID;
    QString trackName;
    QString artistName;
    bool operator==(const ListenInfo &) const = default;
};

/// The user's listens to ask for when looking for one that a submission made.
struct SubmittedListenQuery
{
    qint64 minTimestamp = 0;
    qint64 maxTimestamp = 0;
    qint64 count = 0;
};

/// The times around `listenedAt` (2 seconds each way) and a count of 5.
SubmittedListenQuery submittedListenQuery(qint64 listenedAt);
/// Whether `listen` is the one a submission of `track` heard at `listenedAt` made: heard within
/// 2 seconds of it, with the track's title and artist (case and surrounding spaces aside).
bool isSubmittedListen(const ListenInfo &listen, qint64 listenedAt, const Track &track);

/// The application's name followed by " for Linux".
QString submissionClientName();

/// The listen of a context: its recognition time (when `includeListenedAt`, cut to whole
/// seconds), artist, title, album (the track's own, else Last.fm's), and the additional info
/// with client, version, duration in whole milliseconds, ISRC and the Spotify URL.
Listen makeListen(const TrackWithContext &context, bool includeListenedAt);

/// Readers of the answers; each throws `WireFormatError` for an answer of another shape.
namespace ListenBrainzAnswers {

struct ValidateToken
{
    bool valid = false;
    std::optional<QString> userName;
};

ValidateToken validateToken(const QJsonDocument &document);
/// The "status" of a feedback or delete answer.
QString status(const QJsonDocument &document);
/// The score of the first feedback item, none when there is none.
std::optional<qint64> firstFeedbackScore(const QJsonDocument &document);
QList<ListenInfo> listens(const QJsonDocument &document);
/// A result only when "recording_mbid" is present (an empty text included).
std::optional<MetadataLookupResult> metadataLookup(const QJsonDocument &document);

} // namespace ListenBrainzAnswers

} // namespace tunestead
