#pragma once

// The record the desktop widget shows. Compiled into the application and into the widget
// program, so it depends on Qt Core only.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace tunestead {

/// The most recently recognized track, as the widget shows it. Stored as one JSON object under
/// `storageKey()` in the shared suite: "title", "artist" and "trackID" (upper-case UUID) as
/// strings, "recognizedAt" as seconds since 2001-01-01 00:00:00 UTC, "artworkData" as Base64,
/// "releaseYear" as an integer and "albumTitle" as a string; the optional keys are left out when
/// they have no value.
struct NowPlayingWidgetData
{
    QString title;
    QString artist;
    /// The cover image as downloaded.
    std::optional<QByteArray> artworkData;
    std::optional<qint64> releaseYear;
    std::optional<QString> albumTitle;
    /// When the track was last heard.
    QDateTime recognizedAt;
    QUuid trackID;

    /// "nowPlayingWidgetData".
    static QString storageKey();
    /// "NowPlayingWidget": the widget kind the application asks to reload.
    static QString widgetKind();

    /// The compact JSON object.
    QByteArray toJson() const;
    /// None for anything that is not such an object: a required key missing or null, a value
    /// of the wrong type, an identifier that is not a UUID, Base64 that does not decode. Unknown
    /// keys are ignored.
    static std::optional<NowPlayingWidgetData> fromJson(const QByteArray &json);

    /// Seconds since 2001-01-01 00:00:00 UTC, the reference date of the stored form.
    static double referenceSeconds(const QDateTime &date);
    static QDateTime fromReferenceSeconds(double seconds);

    bool operator==(const NowPlayingWidgetData &) const = default;
};

} // namespace tunestead
