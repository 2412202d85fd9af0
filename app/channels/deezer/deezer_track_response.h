#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace tunestead {

/// The error object Deezer sends inside an otherwise normal answer.
struct DeezerErrorResponse
{
    std::optional<QString> type;
    std::optional<QString> message;
    std::optional<qint64> code;

    bool operator==(const DeezerErrorResponse &) const = default;
};

/// The answer to "/track/isrc:<ISRC>". Every field is optional: a missing key or null leaves it
/// empty, while a value of the wrong JSON type fails the whole decoding.
struct DeezerTrackResponse
{
    struct Album
    {
        std::optional<QString> title;
        std::optional<QString> coverXL;

        bool operator==(const Album &) const = default;
    };

    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<QString> link;
    std::optional<qint64> duration;
    std::optional<QString> releaseDate;
    std::optional<Album> album;
    std::optional<DeezerErrorResponse> error;

    /// Throws `DeezerDecodingError` for a body that is not such an object.
    static DeezerTrackResponse decode(const QByteArray &body);

    bool operator==(const DeezerTrackResponse &) const = default;
};

/// A body that is not a `DeezerTrackResponse`; the text names the offending key.
class DeezerDecodingError : public std::exception
{
public:
    explicit DeezerDecodingError(QString description)
        : m_description(std::move(description))
        , m_what(m_description.toUtf8())
    {
    }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};

/// What a successful look-up gives.
struct DeezerTrackResult
{
    qint64 id = 0;
    QUrl url;
    std::optional<int> releaseYear;
    std::optional<QString> albumTitle;
    std::optional<QUrl> artworkURL;

    /// The first non-empty piece of "release_date" split at "-", read as a whole decimal
    /// number; none when there is no such piece or it is not one.
    static std::optional<int> yearOf(const QString &releaseDate);

    bool operator==(const DeezerTrackResult &) const = default;
};

} // namespace tunestead
