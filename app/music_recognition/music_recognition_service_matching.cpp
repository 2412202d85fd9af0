// The second half of the recognition service: what happens to a match.
#include "app/music_recognition/music_recognition_log.h"
#include "app/music_recognition/music_recognition_service.h"
#include "app/music_recognition/recognition_settings.h"
#include "basics/error_tracking/error_handler.h"
#include "kit/async/spawn.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/settings/settings.h"

#include <QPointer>

#include <cmath>

namespace tunestead {

namespace {

QString quoted(const QString &title)
{
    return u'"' + title + u'"';
}

} // namespace

// The key decides whether two hearings are the same song and looks up the stored track; title and
// artist serve only log lines and failure reports.
struct MusicRecognitionService::Hearing
{
    QString key;
    QString title;
    QString artist;
};

MusicRecognitionService::Hearing MusicRecognitionService::hearingOf(const MatchedMediaItem &item) const
{
    // Used for a missing title or artist in the log and reports; saveRecognition gets the matched
    // item itself, without this text.
    const QString unknown = QStringLiteral("Unknown");
    // Without an identifier a hearing gets a key of its own, so it never confirms another.
    return {
        item.shazamID ? *item.shazamID : uuidString(m_environment.uuid()),
        item.title.value_or(unknown),
        item.artist.value_or(unknown),
    };
}

// Two hearings in a row must carry the same key: A, A saves A, while A, B, A saves nothing and
// leaves A as a candidate with one match. A rejected low-confidence match does not touch the
// candidate, so A, weak B, A still confirms A.
QCoro::Task<void> MusicRecognitionService::handleMatch(SessionResult::Match match, quint64 generation)
{
    // The attempt may have begun before a stop or a restart; its late result must not count
    // towards the current run's candidate.
    if (generation != m_generation || !m_isListening)
        co_return;
    if (match.mediaItems.isEmpty())
        co_return;
    const MatchedMediaItem item = match.mediaItems.first();
    // Set before the confidence check, so lastMatch also shows matches that are then rejected.
    setLastMatch(item);

    const Hearing hearing = hearingOf(item);
    const double confidence = item.confidence;
    const double minimum = m_environment.settings->value(RecognitionSettings::minimumConfidence());
    // A confidence equal to the minimum passes.
    if (confidence < minimum) {
        logMusicRecognition(LogLevel::info, LogMark::none,
            QStringLiteral("Low confidence match rejected (") + QString::asprintf("%.2f", confidence)
                + QStringLiteral("): ") + quoted(hearing.title) + QStringLiteral(" by ") + hearing.artist,
            "handleMatch(_:generation:)", __LINE__);
        co_return;
    }

    // A copy, because the idle check at the end must still see the state from before
    // setConfirmationState.
    const ConfirmationState previous = m_confirmationState;
    ConfirmationState next;
    if (previous.isIdle()) {
        next = ConfirmationState::confirmingState(hearing.key, 1, 1);
    } else if (previous.confirming->shazamID == hearing.key) {
        // The first hearing stored a count of 1, so the second makes 2, reaches matchesToConfirm
        // and goes on to saving.
        const int matchCount = previous.confirming->matchCount + 1;
        if (matchCount >= matchesToConfirm) {
            // The confirmation state is not set on this path, since confirmAndSaveTrack resets it.
            // No member is touched after the await, because the service may be gone by then.
            co_await confirmAndSaveTrack(item);
            co_return;
        }
        next = ConfirmationState::confirmingState(hearing.key, matchCount, previous.confirming->attempts + 1);
    } else {
        // Candidates are counted 1, 2, then 1 again, never 3.
        const int attempts = previous.confirming->attempts + 1;
        next = ConfirmationState::confirmingState(hearing.key, 1, attempts >= 3 ? 1 : attempts);
    }
    setConfirmationState(next);
    // Only the step out of idle changes the pause; a candidate that replaces another keeps the one
    // already set.
    if (previous.isIdle()) {
        setCurrentDelay(confirmingDelay);
        logMusicRecognition(LogLevel::info, LogMark::none,
            QStringLiteral("Potential match: ") + quoted(hearing.title) + QStringLiteral(" by ") + hearing.artist
                + QStringLiteral(" (") + QString::number(next.confirming->matchCount) + u'/'
                + QString::number(matchesToConfirm) + QStringLiteral(", confirming...)"),
            "handleMatch(_:generation:)", __LINE__);
    }
}

// Tells whether a confirmed song belongs to a listen already saved. With a 300 s window and
// confirmations at 0, 200 and 450 s, the last still counts, as 450 - 200 = 250, though 450 s have
// passed since the save.
QCoro::Task<bool> MusicRecognitionService::isStillPlaying(QUuid trackID, double windowSeconds)
{
    QPointer<MusicRecognitionService> guard(this);
    const RecognitionPersistence persistence = m_persistence;
    if (!m_stillPlaying) {
        // Nothing saved in this run: only the stored recognition times can tell.
        const QDateTime now = m_environment.date();
        const bool duplicate = co_await persistence.isDuplicate(trackID, windowSeconds, now);
        co_return duplicate;
    }
    // A song longer than the window that keeps being confirmed is the same listen: the window
    // runs from its latest confirmation, on a clock the wall clock's corrections leave alone.
    const StillPlaying last = *m_stillPlaying;
    // Read before the await, so the window runs from the hearing and not from the end of the
    // query.
    const Duration heardAt = m_clock->now();
    // The setting is in seconds and the duration counts milliseconds: 90.5 becomes 90500.
    const Duration window(std::llround(windowSeconds * 1000.0));
    // A gap of exactly the window still counts as the same listen. Another song in between
    // replaced m_stillPlaying, so a return to the earlier song is a new listen without asking the
    // store.
    if (last.trackID != trackID || heardAt - last.lastConfirmedAt > window)
        co_return false;
    // The listen must still be the last one saved: once deleted, the song is new again. Saved
    // last, not latest by its time: after the wall clock went back, the song before the jump
    // carries the later time.
    const std::optional<ListenEvent> newest = co_await persistence.fetchLastSavedListen();
    const bool duplicate = newest && newest->id == last.listenID;
    // Moves the window forward only if the service still exists and still holds the same listen as
    // before the await.
    if (duplicate && guard && m_stillPlaying && m_stillPlaying->listenID == last.listenID)
        m_stillPlaying->lastConfirmedAt = heardAt;
    co_return duplicate;
}

QCoro::Task<void> MusicRecognitionService::confirmAndSaveTrack(MatchedMediaItem item)
{
    // Becomes null when the service is destroyed; it is checked after each await before any member
    // is used.
    QPointer<MusicRecognitionService> guard(this);
    const Hearing hearing = hearingOf(item);
    // Runs before the first await, so a match arriving during the save starts a new candidate
    // instead of confirming this one again.
    resetConfirmation();
    const double window = m_environment.settings->value(RecognitionSettings::deduplicationWindow());
    // Copies held by the coroutine, so the awaited calls do not reach through a service that may
    // be destroyed meanwhile.
    const RecognitionPersistence persistence = m_persistence;
    const RecognitionPublishing publishing = m_publishing;

    std::optional<RecognitionResult> saved;
    try {
        const std::optional<Track> existing = co_await persistence.fetchTrackByShazamID(hearing.key);
        if (!guard)
            co_return;
        // A song not yet stored cannot be a repeat and goes straight to saving.
        if (existing) {
            const bool duplicate = co_await isStillPlaying(existing->id, window);
            if (!guard)
                co_return;
            if (duplicate) {
                logMusicRecognition(LogLevel::info, LogMark::none,
                    QStringLiteral("Track recognized (still playing): ") + quoted(hearing.title)
                        + QStringLiteral(" by ") + hearing.artist,
                    "confirmAndSaveTrack(_:)", __LINE__);
                // A repeat creates no listen and is neither queued, published nor announced.
                co_return;
            }
        }
        RecognitionResult result = co_await persistence.saveRecognition(item);
        saved = std::move(result);
    } catch (const std::exception &error) {
        if (guard)
            reportSaveFailure(hearing, error);
        co_return;
    }
    if (!guard)
        co_return;

    const Track track = saved->track;
    const ListenEvent listen = saved->listen;
    // Set before publishing is awaited, so a confirmation during that wait is already measured
    // against this listen.
    m_stillPlaying = StillPlaying { track.id, listen.id, m_clock->now() };
    logMusicRecognition(LogLevel::info, LogMark::none,
        QStringLiteral("Track recognized: ") + quoted(hearing.title) + QStringLiteral(" by ") + hearing.artist
            + QStringLiteral(" | Track: ") + uuidString(track.id) + QStringLiteral(" | Listen: ")
            + uuidString(listen.id),
        "confirmAndSaveTrack(_:)", __LINE__);
    m_baselineQueue.enqueue(track.id, BaselineEnrichmentPriority::high);
    m_baselineQueue.ensureProcessing();
    // Started ahead of the publishing queue, so a slow or failing enqueue does not hold back the
    // now-playing updates.
    dispatchNowPlaying(track, listen);

    try {
        co_await publishing.enqueue(listen);
    } catch (const std::exception &error) {
        // The track and the listen are stored; only the announcement is left out.
        if (guard)
            reportSaveFailure(hearing, error);
        co_return;
    }
    if (!guard)
        co_return;
    // The notification's object is the listen's id; the track's id travels in the user info.
    m_environment.notificationCenter->post(NotificationName::trackRecognized(), QVariant::fromValue(listen.id),
        { { NotificationUserInfoKey::trackID(), QVariant::fromValue(track.id) } });
}

// Shared by both catch blocks of confirmAndSaveTrack, hence that function's name in the log entry.
// Without an error handler the failure is only logged.
void MusicRecognitionService::reportSaveFailure(const Hearing &hearing, const std::exception &error)
{
    logMusicRecognition(LogLevel::error, LogMark::warning,
        u'[' + hearing.key + QStringLiteral("] Failed to save confirmed track: ") + QString::fromUtf8(error.what()),
        "confirmAndSaveTrack(_:)", __LINE__);
    if (m_environment.errorHandler)
        m_environment.errorHandler->handle(error,
            { { QStringLiteral("shazamID"), hearing.key }, { QStringLiteral("title"), hearing.title },
                { QStringLiteral("artist"), hearing.artist } });
}

namespace {

// Takes both arguments by value: the task is not awaited and can outlive the caller's list and
// context. Catching here keeps one channel's failure away from the others.
QCoro::Task<void> updateNowPlaying(NowPlayingChannel channel, TrackWithContext context)
{
    try {
        co_await channel.updateNowPlaying(context);
    } catch (const std::exception &error) {
        // Only logged: a missed now-playing update is not worth a retry or a report.
        logMusicRecognition(LogLevel::error, LogMark::warning,
            listenPrefix(context.listen.id) + QStringLiteral("Failed to update Now Playing on ")
                + channel.displayName + QStringLiteral(": ") + QString::fromUtf8(error.what()),
            "dispatchNowPlaying(_:listen:)", __LINE__);
    }
}

} // namespace

void MusicRecognitionService::dispatchNowPlaying(const Track &track, const ListenEvent &listen)
{
    QList<NowPlayingChannel> channels;
    for (const NowPlayingChannel &channel : m_channelRegistry.enabledInstances()) {
        // A channel whose isConfigured callback is unset counts as not configured; testing it
        // first avoids calling an empty function.
        if (capabilities(channel.channelType).contains(ChannelCapability::nowPlaying) && channel.isConfigured
            && channel.isConfigured())
            channels.append(channel);
    }
    if (channels.isEmpty())
        return;
    TrackWithContext context;
    context.track = track;
    context.listen = listen;
    // One task per channel, each with its own copy of the context, so a slow channel does not
    // delay the rest.
    for (const NowPlayingChannel &channel : channels)
        spawn(updateNowPlaying(channel, context), QStringLiteral("MusicRecognitionService.updateNowPlaying"));
}

} // namespace tunestead
