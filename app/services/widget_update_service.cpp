/*
 * Keeps one stored record in step with the track store. An enrichment or a forgotten listen leads
 * to writeRecord, which reads the track, checks whether the stored record should stay, downloads
 * the cover, checks again and only then writes. Other updates can run at each co_await, so what
 * was read before a suspension is checked afresh after it, and a QPointer tells whether the
 * service itself still exists. Failures are logged and end the update, except that a missing cover
 * only leaves the artwork out.
 */
#include "app/services/widget_update_service.h"

#include "basics/diagnosing/log_line.h"
#include "kit/async/error_description.h"
#include "kit/async/generators.h"
#include "kit/async/spawn.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"

#include <QPointer>

namespace tunestead {

Q_LOGGING_CATEGORY(lcWidgetUpdateService, TUNESTEAD_BUNDLE_ID ".WidgetUpdateService", QtInfoMsg)

namespace {

constexpr const char *kEnrichedOperation = "handleTrackEnriched(trackID:)";
constexpr const char *kForgottenOperation = "handleListenForgotten(_:)";

// A warning goes to the system log at error level and carries "🟡 " in the diagnostics log.
#define WIDGET_LOG(operation, message)                                                                                   \
    writeLogLine(lcWidgetUpdateService, LogLevel::error, LogMark::warning, message, QStringLiteral(__FILE__), operation,  \
        __LINE__)

/// The listen saved last, or whether it could not be read (logged).
struct LastSaved
{
    std::optional<ListenEvent> listen;
    // Kept apart from an empty listen, which means that the store holds none. Taking a failed read
    // for an empty store would make handleListenForgotten remove a record that should stay.
    bool failed = false;
};

QCoro::Task<LastSaved> readLastSaved(RecognitionPersistence persistence, QString prefix, const char *operation)
{
    LastSaved result;
    try {
        result.listen = co_await persistence.fetchLastSavedListen();
    } catch (...) {
        result.failed = true;
        WIDGET_LOG(
            operation, prefix + QStringLiteral("Failed to update widget data: ") + describe(std::current_exception()));
    }
    co_return result;
}

} // namespace

WidgetUpdateService::WidgetUpdateService(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    if (NotificationCenter *notifications = m_environment.notificationCenter) {
        notifications->addObserver(NotificationName::trackEnriched(), this, [this](const Notification &notification) {
            // Only a QUuid object names a track; a string holding the same identifier is ignored
            // as well.
            if (notification.object.metaType() != QMetaType::fromType<QUuid>())
                return;
            spawn(handleTrackEnriched(notification.object.toUuid()), QStringLiteral("WidgetUpdateService.handleTrackEnriched"));
        });
    }
}

std::optional<NowPlayingWidgetData> WidgetUpdateService::storedRecord() const
{
    // No suite, no value and a value that does not parse all give none, so a caller cannot tell
    // them apart and treats an unreadable record as replaceable.
    if (!m_environment.suite)
        return std::nullopt;
    const std::optional<QByteArray> json = m_environment.suite->jsonData(NowPlayingWidgetData::storageKey());
    if (!json)
        return std::nullopt;
    return NowPlayingWidgetData::fromJson(*json);
}

QCoro::Task<void> WidgetUpdateService::handleTrackEnriched(QUuid trackID)
{
    // With no record to replace, whatever is stored takes part in the comparison in writeRecord.
    QCoro::Task<void> writing = writeRecord(trackID, std::nullopt, kEnrichedOperation);
    co_await std::move(writing);
}

// The listen must already be deleted from the store when this runs, or the read below could find
// it again as the newest one.
QCoro::Task<void> WidgetUpdateService::handleListenForgotten(ListenEvent forgotten)
{
    const QPointer<WidgetUpdateService> guard(this);
    const QString prefix = u'[' + uuidString(forgotten.trackID) + QStringLiteral("] ");
    // Taken before the first suspension, so it can later show whether another update changed the
    // record in the meantime.
    const std::optional<NowPlayingWidgetData> shown = storedRecord();
    // The record keeps its time to the millisecond, as the store does.
    if (!shown || shown->trackID != forgotten.trackID
        || shown->recognizedAt.toMSecsSinceEpoch() != forgotten.recognizedAt.toMSecsSinceEpoch())
        co_return;
    QCoro::Task<LastSaved> reading = readLastSaved(m_environment.persistence, prefix, kForgottenOperation);
    const LastSaved newest = co_await std::move(reading);
    if (newest.failed || !guard)
        co_return;
    // The newest listen may belong to another track or to the same one; either way the record is
    // rebuilt from that listen's track.
    if (newest.listen) {
        QCoro::Task<void> writing = writeRecord(newest.listen->trackID, shown, kForgottenOperation);
        co_await std::move(writing);
        co_return;
    }
    // The store has no listen left, but a record that changed during the read belongs to another
    // update and is left alone.
    if (storedRecord() != shown)
        co_return;
    // The suite is present here: a shown record can only come from storedRecord, which gives none
    // without a suite.
    if (!m_environment.suite->remove(NowPlayingWidgetData::storageKey())) {
        WIDGET_LOG(kForgottenOperation,
            prefix + QStringLiteral("Failed to update widget data: the shared suite could not be written"));
        co_return;
    }
    // The null identifier stands for a record that was removed rather than rewritten.
    Q_EMIT widgetDataWritten(QUuid());
}

QCoro::Task<void> WidgetUpdateService::writeRecord(
    QUuid trackID, std::optional<NowPlayingWidgetData> replacing, const char *operation)
{
    const QPointer<WidgetUpdateService> guard(this);
    const QString prefix = u'[' + uuidString(trackID) + QStringLiteral("] ");
    if (!m_environment.suite) {
        WIDGET_LOG(operation, prefix + QStringLiteral("No shared suite for the widget (no bundle identifier or data folder); not updated"));
        co_return;
    }
    // A copy in the coroutine's frame, so the later reads do not go through a member of a service
    // that may be gone by then.
    const RecognitionPersistence persistence = m_environment.persistence;

    std::optional<TrackWithEnrichments> track;
    std::optional<QDateTime> latestListen;
    std::optional<ListenEvent> lastSaved;
    std::exception_ptr failure;
    try {
        track = co_await persistence.fetchTrackWithEnrichments(trackID);
        // An unknown track needs no further reads; the update then ends below without a log line.
        if (track) {
            latestListen = co_await persistence.fetchLatestListenDate(trackID);
            lastSaved = co_await persistence.fetchLastSavedListen();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        WIDGET_LOG(operation, prefix + QStringLiteral("Failed to update widget data: ") + describe(failure));
        co_return;
    }
    if (!guard || !track)
        co_return;
    // The newest listen gives the time; a track without listens falls back to its first hearing.
    const QDateTime recognizedAt = latestListen ? *latestListen : track->track.firstHeardAt;

    // The widget shows the track of the listen saved last: after the wall clock went back, the
    // song before the jump carries the later time. Only without any listen do the times decide.
    const auto isOutdated = [&] {
        // The captures are references, so the second call below sees the lastSaved that was read
        // again after the download.
        const std::optional<NowPlayingWidgetData> stored = storedRecord();
        // With nothing stored, or only the record being replaced, any track may be written, even
        // one that was not saved last.
        if (!stored || stored == replacing)
            return false;
        // The time comparison is strict: against a record of 12:00:00, a track heard at 11:59:59
        // is outdated, while one heard at 12:00:00 is written.
        return lastSaved ? lastSaved->trackID != trackID : recognizedAt < stored->recognizedAt;
    };
    // Checked before the download too, which spares fetching a cover for a record that would be
    // dropped.
    if (isOutdated())
        co_return;

    std::optional<QByteArray> artwork;
    if (track->track.artworkURL) {
        // Copied to the frame for the same reason as the persistence: the function must last
        // through the await.
        const auto download = m_environment.downloadArtwork;
        // A failed download is swallowed on purpose of the flow below: artwork stays empty and the
        // rest of the record is still written.
        try {
            const ArtworkImage image = co_await download(*track->track.artworkURL);
            artwork = image.data;
        } catch (...) {
        }
        if (!guard)
            co_return;
        // A listen saved while the cover downloaded is the one to show.
        QCoro::Task<LastSaved> reading = readLastSaved(persistence, prefix, operation);
        const LastSaved latest = co_await std::move(reading);
        if (latest.failed || !guard)
            co_return;
        // May now be empty, when the last listen was forgotten during the download; the times then
        // decide.
        lastSaved = latest.listen;
    }

    NowPlayingWidgetData record;
    record.title = track->track.title;
    record.artist = track->track.artist;
    record.artworkData = artwork;
    if (const std::optional<int> year = track->releaseYear())
        record.releaseYear = *year;
    record.albumTitle = track->albumTitle();
    record.recognizedAt = recognizedAt;
    record.trackID = trackID;

    // Another update may have stored a later track while the cover downloaded.
    if (isOutdated())
        co_return;
    // No co_await lies between the last check and this write, so no other update on this thread
    // can slip in between.
    if (!m_environment.suite->setJsonData(NowPlayingWidgetData::storageKey(), record.toJson())) {
        WIDGET_LOG(operation, prefix + QStringLiteral("Failed to update widget data: the shared suite could not be written"));
        co_return;
    }
    Q_EMIT widgetDataWritten(trackID);
}

} // namespace tunestead

#include "moc_widget_update_service.cpp"
