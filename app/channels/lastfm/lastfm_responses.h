#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace tunestead {

/// One listen as track.scrobble sends it.
struct ScrobbleItem
{
    QString artist;
    QString track;
    /// Sent as whole seconds since 1970.
    QDateTime timestamp;
    /// Sent only when present (an empty text is still sent).
    std::optional<QString> album;
};

/// A track as track.updateNowPlaying sends it.
struct NowPlayingItem
{
    QString artist;
    QString track;
    std::optional<QString> album;
};

/// An answer whose JSON does not have the expected shape.
class LastFMDecodingError : public std::exception
{
public:
    explicit LastFMDecodingError(QString detail);
    const QString &detail() const { return m_detail; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_detail;
    QByteArray m_what;
};

// The answers. Keys are read exactly as named, keys not listed are ignored; a required key that
// is missing, null or of another type fails the whole answer, and so does an optional key of
// another type. Each `decode` throws LastFMDecodingError.

/// auth.getToken.
struct TokenResponse
{
    QString token;
    static TokenResponse decode(const QJsonDocument &document);
};

/// auth.getSession.
struct SessionResponse
{
    struct Session
    {
        QString name;
        QString key;
        qint64 subscriber = 0;
    };
    Session session;
    static SessionResponse decode(const QJsonDocument &document);
};

/// user.getInfo.
struct UserInfoResponse
{
    struct User
    {
        QString name;
    };
    User user;
    static UserInfoResponse decode(const QJsonDocument &document);
};

/// track.getInfo.
struct TrackInfoResponse
{
    struct Track
    {
        struct Album
        {
            struct Image
            {
                QString text;
                QString size;
            };
            std::optional<QString> title;
            std::optional<QList<Image>> image;
        };
        std::optional<QString> mbid;
        std::optional<QString> url;
        /// Milliseconds as decimal digits.
        std::optional<QString> duration;
        /// "1" when the named user loved the track.
        std::optional<QString> userloved;
        std::optional<Album> album;
    };
    Track track;
    static TrackInfoResponse decode(const QJsonDocument &document);
};

/// Last.fm's data about one track, as enrichment keeps it.
struct TrackInfo
{
    std::optional<QString> mbid;
    /// The track's Last.fm page.
    std::optional<QUrl> url;
    /// Whether the user named in the request loved the track (false when none was named).
    bool userLoved = false;
    std::optional<QString> albumTitle;
    std::optional<QUrl> artworkURL;
    std::optional<qint64> durationMs;

    /// Empty texts count as absent; a duration that is not a plain base-10 integer is none.
    static TrackInfo from(const TrackInfoResponse::Track &track);

    bool operator==(const TrackInfo &) const = default;
};

/// The first "extralarge", else "large", else "medium" image of the album (only the first of
/// each size counts) whose address is not empty and parses; none without album or images.
std::optional<QUrl> bestArtworkURL(const TrackInfoResponse::Track &track);

/// An error object Last.fm sent instead of an answer: {"error": code, "message": text}.
struct LastFMServiceError
{
    qint64 code = 0;
    QString message;

    /// The error object in a body, if the body is one (whatever the status).
    static std::optional<LastFMServiceError> read(const QByteArray &body);
};

/// Why Last.fm ignored a scrobble, when the track.scrobble answer says it did ("ignored" above
/// zero, or an ignored message with a code other than 0); none when it was accepted.
std::optional<QString> ignoredScrobbleReason(const QJsonDocument &document);

} // namespace tunestead
