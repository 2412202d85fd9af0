/*
 * Tests what the recognition service does with a match: it counts hearings until a song is
 * confirmed, sets the delay before the next recognition, then deduplicates, saves and announces
 * the listen. Each test fills a Harness with its persistence, channels or hooks before make()
 * builds the service. Matches enter through handleMatch, or straight through confirmAndSaveTrack
 * where confirmation is not the subject; one test lets the service's own loop fetch scripted
 * answers. Behind it stands either FakeStore, in memory with predictable ids, or a real database
 * in a temporary folder for the deduplication rules.
 */
#include "app/music_recognition/recognition_settings.h"
#include "app/music_recognition/recognition_test_support.h"
#include "app/persistence/database/track_database.h"
#include "testing/temporary_data_folder.h"
#include "testing/test_registry.h"
#include "testing/test_values.h"

#include <QTest>

using namespace tunestead;
using testing::numberedUuid;
using namespace tunestead::recognition_testing;

namespace {

// Fixed and in UTC, so that offsets added to it do not depend on the machine's time zone.
const QDateTime kBase(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);

/// The harness saving to a real database in `folder`, dated by the harness's date.
void saveToDatabase(Harness &h, const testing::TemporaryDataFolder &folder)
{
    const auto database = testing::waitForTask(TrackDatabase::open(folder.filePath(u"tracks.sqlite"_s)));
    // Ids come from the live generator here, so tests on this database compare counts and log
    // lines, not ids.
    h.persistence = RecognitionPersistence::live(PersistenceContext::over(database, h.date(), UUIDGenerator::live()));
}

/// A store that knows no track: every confirmed song is saved. Any step can be made to fail.
struct FakeStore
{
    // A failing step of fetch, isDuplicate or save makes that call throw. Any other name, such as
    // publish, leaves the store working, and the test must bring about the failure itself.
    explicit FakeStore(std::shared_ptr<QDateTime> date, QString failing = {}, bool knowsTrack = false)
        : now(std::move(date))
        , failingStep(std::move(failing))
        , hasTrack(knowsTrack)
    {
    }

    // Shared with the harness, so a test that sets the harness's date also changes the time of the
    // next saved listen.
    std::shared_ptr<QDateTime> now;
    QString failingStep;
    bool hasTrack = false;
    QStringList fetched;
    QList<MatchedMediaItem> saved;
    // Each save takes two numbers, the track's first: the first save gives track 100 and listen
    // 101, the second 102 and 103. Expected log texts rely on this order.
    int next = 100;

    // Replaces three calls of the test persistence. The lambdas keep a bare pointer to this store,
    // so it must stay at its address for as long as the service may call them.
    RecognitionPersistence client()
    {
        auto persistence = RecognitionPersistence::testValue();
        persistence.fetchTrackByShazamID = [this](QString key) -> QCoro::Task<std::optional<Track>> {
            fetched << key;
            // Thrown inside a coroutine, the error is kept in the task and reaches the service
            // where it awaits the result.
            if (failingStep == u"fetch")
                throw std::runtime_error("disk full");
            if (!hasTrack)
                co_return std::nullopt;
            Track track;
            track.id = numberedUuid(1);
            co_return track;
        };
        persistence.isDuplicate = [this](QUuid, double, QDateTime) -> QCoro::Task<bool> {
            if (failingStep == u"isDuplicate")
                throw std::runtime_error("disk full");
            // Even a known track is never a duplicate here, so the service goes on to save it.
            co_return false;
        };
        persistence.saveRecognition = [this](MatchedMediaItem media) -> QCoro::Task<RecognitionResult> {
            if (failingStep == u"save")
                throw std::runtime_error("disk full");
            // Noted after the failing check, so the list holds successful saves alone.
            saved << media;
            RecognitionResult result;
            result.track.id = numberedUuid(next++);
            result.track.shazamID = media.shazamID;
            result.track.title = media.title.value_or(QString());
            result.track.artist = media.artist.value_or(QString());
            result.listen.id = numberedUuid(next++);
            result.listen.trackID = result.track.id;
            result.listen.recognizedAt = *now;
            co_return result;
        };
        return persistence;
    }
};

QCoro::Task<void> succeed(TrackWithContext)
{
    co_return;
}

QCoro::Task<void> fail(TrackWithContext)
{
    throw std::runtime_error("boom");
    // Never reached, but it makes this function a coroutine. Without it the exception would leave
    // the call itself instead of travelling in the returned task.
    co_return;
}

// A channel whose now-playing update appends its name and the listen's id to `updates`, as in
// "Last.fm 00000000-0000-0000-0000-000000000101". The list must outlive the channel's use.
NowPlayingChannel channel(ChannelType type, QString name, bool configured, QStringList *updates)
{
    return {
        .channelType = type,
        .displayName = name,
        .isConfigured = [configured] { return configured; },
        .updateNowPlaying =
            [name, updates](TrackWithContext context) {
                *updates << name + u' ' + uuidString(context.listen.id);
                // The lambda is no coroutine itself: the line above has run before a task exists,
                // so the list shows the order in which the channels were called.
                return succeed(context);
            },
    };
}

// Passes the service's current generation, so the match counts as one of the present run; a match
// of an earlier run would be ignored.
void hear(MusicRecognitionService &service, const MatchedMediaItem &media)
{
    Harness::await(service.handleMatch({ { media } }, service.generation()));
}

} // namespace

// Qt Test runs the private slots as tests, initTestCase first. A slot with the suffix _data fills
// the table for the slot of the same name, which then runs once per row.
class MatchHandlingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The diagnostics log is made once per process, in the data folder of the moment: made
    // inside the temporary folder of a test that saves to disk, it would go with that folder.
    void initTestCase() { testing::DiagnosticsLogCapture::setUp(); }

    // Entry i of states and delays is what must hold right after hearing i, so both lists need the
    // length of hearings. The delay is 10 s while a candidate is being confirmed and 60 s once it
    // is saved.
    void hearings_data()
    {
        QTest::addColumn<QList<MatchedMediaItem>>("hearings");
        QTest::addColumn<QList<ConfirmationState>>("states");
        QTest::addColumn<QList<Duration>>("delays");
        QTest::addColumn<QStringList>("savedKeys");
        using C = ConfirmationState;
        const auto a = item(u"audd:A"_s), b = item(u"audd:B"_s), c = item(u"audd:C"_s);
        // A confidence equal to the minimum counts. The first hearing gives count 1; the second
        // reaches 2, which saves the song and returns the state to idle.
        QTest::newRow("same song twice at the minimum confidence")
            << QList { item(u"audd:A"_s, 0.5), item(u"audd:A"_s, 0.5) }
            << QList { C::confirmingState(u"audd:A"_s, 1, 1), C::idle() } << QList<Duration> { 10s, 60s }
            << QStringList { u"audd:A"_s };
        // Another song takes the candidate's place: its count starts at 1 while attempts rises to
        // 2. The second B then confirms it.
        QTest::newRow("A, B, B") << QList { a, b,
            b } << QList { C::confirmingState(u"audd:A"_s, 1, 1), C::confirmingState(u"audd:B"_s, 1, 2), C::idle() }
                                 << QList<Duration> { 10s, 10s, 60s } << QStringList { u"audd:B"_s };
        // C is the third candidate in a row, yet attempts goes back to 1 instead of reaching 3. It
        // can still be confirmed by its next hearing.
        QTest::newRow("A, B, C, C: attempts start again at one")
            << QList { a, b, c, c }
            << QList { C::confirmingState(u"audd:A"_s, 1, 1), C::confirmingState(u"audd:B"_s, 1, 2),
                   C::confirmingState(u"audd:C"_s, 1, 1), C::idle() }
            << QList<Duration> { 10s, 10s, 10s, 60s } << QStringList { u"audd:C"_s };
        // A's first hearing is forgotten once B replaces it, so the later A is a new candidate
        // with count 1 and not a second hearing.
        QTest::newRow("A, B, A: no save")
            << QList { a, b, a }
            << QList { C::confirmingState(u"audd:A"_s, 1, 1), C::confirmingState(u"audd:B"_s, 1, 2),
                   C::confirmingState(u"audd:A"_s, 1, 1) }
            << QList<Duration> { 10s, 10s, 10s } << QStringList {};
        // A rejected match neither advances nor clears the candidate, and the short delay of 10 s
        // stays.
        QTest::newRow("below the minimum leaves a pending confirmation")
            << QList { a, item(u"audd:A"_s, 0.49) }
            << QList { C::confirmingState(u"audd:A"_s, 1, 1), C::confirmingState(u"audd:A"_s, 1, 1) }
            << QList<Duration> { 10s, 10s } << QStringList {};
        // Each hearing without an identifier gets a fresh key, here 0 and then 1 from the harness,
        // so two of them never count as the same song.
        QTest::newRow("items without an identifier never confirm")
            << QList { item(std::nullopt), item(std::nullopt) }
            << QList { C::confirmingState(u"00000000-0000-0000-0000-000000000000"_s, 1, 1),
                   C::confirmingState(u"00000000-0000-0000-0000-000000000001"_s, 1, 2) }
            << QList<Duration> { 10s, 10s } << QStringList {};
    }

    void hearings()
    {
        QFETCH(QList<MatchedMediaItem>, hearings);
        QFETCH(QList<ConfirmationState>, states);
        QFETCH(QList<Duration>, delays);
        QFETCH(QStringList, savedKeys);
        Harness h;
        FakeStore store { h.now };
        h.persistence = store.client();
        auto &service = h.make();
        // A service that is not running ignores matches, so without this every row would stay
        // idle.
        service.start();
        for (qsizetype i = 0; i < hearings.size(); ++i) {
            hear(service, hearings[i]);
            QCOMPARE(service.confirmationState(), states[i]);
            QCOMPARE(service.currentDelay(), delays[i]);
            // The last match follows every hearing, also one below the minimum confidence.
            QCOMPARE(service.lastMatch(), std::optional(hearings[i]));
        }
        QStringList saved;
        for (const auto &media : store.saved)
            saved << media.shazamID.value_or(QString());
        QCOMPARE(saved, savedKeys);
        // Each saved song posts exactly one notification; candidates and rejected matches post
        // none.
        QCOMPARE(h.notifications.size(), savedKeys.size());
    }

    void minimumConfidence_data()
    {
        QTest::addColumn<std::optional<double>>("minimum");
        QTest::addColumn<double>("confidence");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("rejection");
        // An empty minimum means the setting is left unwritten, which tests the default of 0.5.
        QTest::newRow("at the default minimum") << std::optional<double>() << 0.5 << true << QString();
        QTest::newRow("just below the default minimum")
            << std::optional<double>() << 0.49 << false
            << u"Low confidence match rejected (0.49): \"Song\" by Artist"_s;
        QTest::newRow("at a minimum of 0.8") << std::optional(0.8) << 0.8 << true << QString();
        QTest::newRow("just below a minimum of 0.8")
            << std::optional(0.8) << 0.79 << false << u"Low confidence match rejected (0.79): \"Song\" by Artist"_s;
        // 0.123f widened to double is not exactly 0.123; the text must still read 0.12 and not
        // show the stray digits.
        QTest::newRow("a single-precision confidence keeps two decimals")
            << std::optional<double>() << double(0.123f) << false
            << u"Low confidence match rejected (0.12): \"Song\" by Artist"_s;
    }

    void minimumConfidence()
    {
        QFETCH(std::optional<double>, minimum);
        QFETCH(double, confidence);
        QFETCH(bool, accepted);
        QFETCH(QString, rejection);
        Harness h;
        auto &service = h.make();
        service.start();
        // Written after start(), so the new minimum has to apply to a service that is already
        // running.
        if (minimum)
            h.settings->setValue(RecognitionSettings::minimumConfidence(), *minimum);
        auto log = serviceLog();
        hear(service, item(u"audd:A"_s, confidence));
        // One accepted hearing only opens a confirmation, so accepted means not idle. A rejected
        // one leaves the state idle and the delay at 60 s.
        QCOMPARE(service.confirmationState().isIdle(), !accepted);
        QCOMPARE(service.currentDelay(), accepted ? Duration(10s) : Duration(60s));
        QVERIFY(service.lastMatch().has_value());
        QVERIFY(logsAre(log, { accepted ? u"Potential match: \"Song\" by Artist (1/2, confirming...)"_s : rejection }));
    }

    void ignoredMatches_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("older generation") << u"older generation"_s;
        QTest::newRow("service off") << u"off"_s;
        QTest::newRow("no media items") << u"empty"_s;
    }

    // A match that must be ignored leaves no trace: no last match, no candidate, no change of
    // delay and no log line.
    void ignoredMatches()
    {
        QFETCH(QString, situation);
        Harness h;
        auto &service = h.make();
        service.start();
        const quint64 firstRun = service.generation();
        // Both run rows stop the service here. One then starts it again, so it is on but in a
        // newer run than the match; the other leaves it off. In the empty row the run is current
        // and only the list of items is empty.
        if (situation != u"empty")
            service.stop();
        if (situation == u"older generation")
            service.start();
        // Captured after the starts and stops, so that only lines written by handleMatch could
        // appear.
        auto log = serviceLog();
        SessionResult::Match match;
        if (situation != u"empty")
            match.mediaItems = { item(u"audd:A"_s) };
        Harness::await(service.handleMatch(match, firstRun));
        QVERIFY(!service.lastMatch().has_value());
        QCOMPARE(service.confirmationState(), ConfirmationState::idle());
        QCOMPARE(service.currentDelay(), Duration(60s));
        QVERIFY(logsAre(log, {}));
    }

    // Songs without title and artist are confirmed by their identifier like others, and the log
    // writes Unknown for both. The ids are the first two numbers of FakeStore.
    void logTexts()
    {
        Harness h;
        FakeStore store { h.now };
        h.persistence = store.client();
        auto &service = h.make();
        service.start();
        auto log = serviceLog();
        MatchedMediaItem unnamed = item(u"acr:7"_s);
        unnamed.title.reset();
        unnamed.artist.reset();
        hear(service, unnamed);
        hear(service, unnamed);
        QVERIFY(logsAre(log,
            {
                u"Potential match: \"Unknown\" by Unknown (1/2, confirming...)"_s,
                u"Track recognized: \"Unknown\" by Unknown | Track: 00000000-0000-0000-0000-000000000100"
                " | Listen: 00000000-0000-0000-0000-000000000101"_s,
            }));
    }

    // Runs the service's loop instead of calling handleMatch: two scripted answers with the same
    // song must confirm it, with the delays taken from the loop clock.
    void confirmedSongThroughTheLoop()
    {
        Harness h;
        FakeStore store { h.now };
        h.persistence = store.client();
        h.sessions.answer(matchOf(item(u"audd:A"_s)));
        h.sessions.answer(matchOf(item(u"audd:A"_s)));
        auto &service = h.make();
        service.start();
        // Lets the loop deal with the first answer, which it asked for without any time passing.
        // The delay of 10 s shows that the song is now a candidate.
        TestClock::drainPostedWork();
        QCOMPARE(service.currentDelay(), Duration(10s));
        h.loopClock->advance(10s);
        TestClock::drainPostedWork();
        QCOMPARE(store.saved.size(), 1);
        QCOMPARE(h.notifications.size(), 1);
        QCOMPARE(service.confirmationState(), ConfirmationState::idle());
        QCOMPARE(service.currentDelay(), Duration(60s));
        // One millisecond short of the 60 s delay there are still two calls for a result; the next
        // millisecond brings the third.
        h.loopClock->advance(60s - 1ms);
        QCOMPARE(h.sessions.count(ScriptedRecognitionSessions::Call::result), 2);
        h.loopClock->advance(1ms);
        QCOMPARE(h.sessions.count(ScriptedRecognitionSessions::Call::result), 3);
    }

    // Follows one saved listen to everything that hears of it, and in which order: enrichment, now
    // playing, publishing, then the notification.
    void savedListenFansOut()
    {
        Harness h;
        FakeStore store { h.now };
        h.persistence = store.client();
        QStringList events;
        h.channels = {
            channel(ChannelType::lastfm, u"Last.fm"_s, true, &events),
            channel(ChannelType::files, u"Local Files"_s, true, &events),
            channel(ChannelType::listenbrainz, u"ListenBrainz"_s, false, &events),
            channel(ChannelType::customRocksky, u"My Rocksky"_s, true, &events),
        };
        h.publishHook = [&](const ListenEvent &listen) {
            events << u"publish "_s + uuidString(listen.id);
            // Checked while the listen is being handed over, which proves that the notification
            // comes only after publishing.
            QVERIFY(h.notifications.isEmpty());
        };
        auto &service = h.make();
        // Called directly, without start(): saving a confirmed song does not need a running
        // service.
        Harness::await(service.confirmAndSaveTrack(item(u"audd:A"_s)));
        const QString track = u"00000000-0000-0000-0000-000000000100"_s;
        const QString listen = u"00000000-0000-0000-0000-000000000101"_s;
        QCOMPARE(h.baselineCalls, (QStringList { u"enqueue "_s + track + u" high"_s, u"ensureProcessing"_s }));
        // Local Files is configured but takes no now-playing updates, and ListenBrainz takes them
        // but is not configured, so neither appears. The other two are called in the order of the
        // list, before publishing.
        QCOMPARE(events, (QStringList { u"Last.fm "_s + listen, u"My Rocksky "_s + listen, u"publish "_s + listen }));
        QCOMPARE(h.published.size(), 1);
        QCOMPARE(h.notifications.size(), 1);
        const Notification &posted = h.notifications.first();
        // The notification carries the listen's id, 101, as its object and the track's id, 100, in
        // its user info.
        QCOMPARE(posted.object.value<QUuid>(), numberedUuid(101));
        QCOMPARE(posted.userInfo, (QVariantMap { { u"trackID"_s, QVariant::fromValue(numberedUuid(100)) } }));
    }

    void nowPlayingFailureIsOnlyLogged()
    {
        Harness h;
        FakeStore store { h.now };
        h.persistence = store.client();
        h.channels = { { ChannelType::lastfm, u"Last.fm"_s, [] { return true; }, fail } };
        auto &service = h.make();
        auto log = serviceLog();
        Harness::await(service.confirmAndSaveTrack(item(u"audd:A"_s)));
        // The now-playing update runs in a spawned task that confirmAndSaveTrack does not wait
        // for; its log line is complete only when no such task is left.
        QTRY_COMPARE(spawnedTaskCount(), 0);
        const QStringList messages = log.messages();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1],
            u"🟡 [00000000-0000-0000-0000-000000000101] Failed to update Now Playing on Last.fm: boom"_s);
        QVERIFY(logsAre(log, messages));
        QCOMPARE(h.notifications.size(), 1);
        // A failed now-playing update neither reaches the error reporter nor holds back the
        // notification.
        QVERIFY(h.errors.reports->isEmpty());
    }

    void noChannelTakesNowPlaying()
    {
        Harness h;
        FakeStore store { h.now };
        h.persistence = store.client();
        QStringList events;
        h.channels = { channel(ChannelType::files, u"Local Files"_s, true, &events),
            channel(ChannelType::bluesky, u"Bluesky"_s, true, &events) };
        auto &service = h.make();
        // Compared with the count afterwards, so tasks that already existed do not matter. With no
        // channel to update, no task may be spawned at all.
        const int before = spawnedTaskCount();
        Harness::await(service.confirmAndSaveTrack(item(u"audd:A"_s)));
        QCOMPARE(spawnedTaskCount(), before);
        QVERIFY(events.isEmpty());
        QCOMPARE(h.published.size(), 1);
        QCOMPARE(h.notifications.size(), 1);
    }

    // The stored column says whether the listen was already saved when the step failed, which
    // decides how much of the later work has been done.
    void savingFailures_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("stored");
        QTest::newRow("finding the track") << u"fetch"_s << false;
        QTest::newRow("deduplication test") << u"isDuplicate"_s << false;
        QTest::newRow("saving") << u"save"_s << false;
        QTest::newRow("handing over to publishing") << u"publish"_s << true;
    }

    void savingFailures()
    {
        QFETCH(QString, step);
        QFETCH(bool, stored);
        Harness h;
        // The track is known only in the isDuplicate row: the service needs a found track before
        // it has something to ask about. The store ignores the name publish, which the hook below
        // handles.
        FakeStore store { h.now, step, step == u"isDuplicate" };
        h.persistence = store.client();
        QStringList events;
        h.channels = { channel(ChannelType::lastfm, u"Last.fm"_s, true, &events) };
        h.publishHook = [&](const ListenEvent &) {
            if (step == u"publish")
                throw std::runtime_error("disk full");
        };
        auto &service = h.make();
        service.start();
        // The first hearing only makes the song a candidate. The log is captured after it, so it
        // holds just the lines of the hearing that saves.
        hear(service, item(u"audd:A"_s));
        auto log = serviceLog();
        hear(service, item(u"audd:A"_s));
        QStringList expected;
        // In the publish row the listen is saved and logged as recognized first, and the failure
        // line follows.
        if (stored)
            expected << u"Track recognized: \"Song\" by Artist | Track: 00000000-0000-0000-0000-000000000100"
                        " | Listen: 00000000-0000-0000-0000-000000000101"_s;
        expected << u"🟡 [audd:A] Failed to save confirmed track: disk full"_s;
        QVERIFY(logsAre(log, expected));
        QCOMPARE(h.errors.reports->size(), 1);
        QCOMPARE(h.errors.reports->first().error, u"disk full"_s);
        QCOMPARE(h.errors.reports->first().metadata,
            (QVariantMap { { u"shazamID"_s, u"audd:A"_s }, { u"title"_s, u"Song"_s }, { u"artist"_s, u"Artist"_s } }));
        QVERIFY(h.notifications.isEmpty());
        // The confirmation is spent although saving failed: the song has to be heard twice again,
        // and the loop goes back to its delay of 60 s.
        QCOMPARE(service.confirmationState(), ConfirmationState::idle());
        QCOMPARE(service.currentDelay(), Duration(60s));
        QCOMPARE(store.saved.size(), stored ? 1 : 0);
        // Enrichment and now playing had their turn before the hand-over failed.
        QCOMPARE(h.baselineCalls.size(), stored ? 2 : 0);
        QCOMPARE(events.size(), stored ? 1 : 0);
        // A failed save does not end the run.
        QVERIFY(service.isListening());
    }

    // Offsets are milliseconds since the start, not gaps between hearings. Entry i of keys and
    // savedEach belongs to hearing i, and savedEach says whether it becomes a new listen.
    void deduplication_data()
    {
        QTest::addColumn<double>("window");
        // When each song is heard, on the clock that does not jump ...
        QTest::addColumn<QList<qint64>>("offsets");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<bool>>("savedEach");
        QTest::addColumn<qint64>("tickMs");
        // ... and how far the wall clock was set just before (kept from then on).
        QTest::addColumn<QList<qint64>>("wallJumps");
        const QString a = u"audd:A"_s, b = u"audd:B"_s;
        const QList<qint64> none;
        QTest::newRow("299 s later: still playing") << 300.0 << QList<qint64> { 0, 299'000 } << QStringList { a, a }
                                                    << QList { true, false } << qint64(0) << none;
        // The window includes its end: 300 000 ms is still the same playing, 300 001 ms in the
        // next row is a new listen.
        QTest::newRow("exactly 300 s later: still playing")
            << 300.0 << QList<qint64> { 0, 300'000 } << QStringList { a, a } << QList { true, false } << qint64(0)
            << none;
        QTest::newRow("just over 300 s later: saved again")
            << 300.0 << QList<qint64> { 0, 300'001 } << QStringList { a, a } << QList { true, true } << qint64(0)
            << none;
        // A returns after 60 s, well within the window, but is saved because B was the last song
        // saved.
        QTest::newRow("another song saved in between")
            << 300.0 << QList<qint64> { 0, 30'000, 60'000 } << QStringList { a, b, a } << QList { true, true, true }
            << qint64(0) << none;
        // The window runs from the last hearing, not from the save. The gaps are 250, 250, 290,
        // 300 and 301 s, so only the last one exceeds 300 s, although the song has played far
        // longer than that.
        QTest::newRow("a song longer than the window that keeps playing")
            << 300.0 << QList<qint64> { 0, 250'000, 500'000, 790'000, 1'090'000, 1'391'000 }
            << QStringList { a, a, a, a, a, a } << QList { true, false, false, false, false, true } << qint64(0)
            << none;
        QTest::newRow("still playing, another song, the first again")
            << 300.0 << QList<qint64> { 0, 250'000, 400'000, 500'000 } << QStringList { a, a, b, a }
            << QList { true, false, true, true } << qint64(0) << none;
        // The last gap is exactly 300 s, so a single millisecond gained from a clock that moves
        // between reads would wrongly make a new listen.
        QTest::newRow("a long song while the clock moves between reads")
            << 300.0 << QList<qint64> { 0, 250'000, 500'000, 790'000, 1'090'000 } << QStringList { a, a, a, a, a }
            << QList { true, false, false, false, false } << qint64(1) << none;
        // With a window of 60 s the gap of 60 s is still playing and the next one, 61 s, is not.
        QTest::newRow("the window setting applies at once")
            << 60.0 << QList<qint64> { 0, 60'000, 121'000 } << QStringList { a, a, a } << QList { true, false, true }
            << qint64(0) << none;
        // By the wall clock more than a day lies between the first two hearings, by the steady
        // clock 60 s; the steady one decides.
        QTest::newRow("the wall clock set forward a day while the song plays on")
            << 300.0 << QList<qint64> { 0, 60'000, 120'000 } << QStringList { a, a, a } << QList { true, false, false }
            << qint64(0) << QList<qint64> { 0, 86'400'000, 0 };
        // The last gap is 340 s, so the song is saved again, although the wall clock now reads
        // earlier than at the first hearing.
        QTest::newRow("the wall clock set back an hour while the song plays on")
            << 300.0 << QList<qint64> { 0, 60'000, 400'000 } << QStringList { a, a, a } << QList { true, false, true }
            << qint64(0) << QList<qint64> { 0, -3'600'000, 0 };
        // The song after the jump is dated before the one before it, and is still the last saved.
        QTest::newRow("another song after the wall clock was set back an hour")
            << 300.0 << QList<qint64> { 0, 60'000, 120'000, 180'000, 360'000 } << QStringList { a, b, b, b, b }
            << QList { true, true, false, false, false } << qint64(0) << QList<qint64> { 0, -3'600'000, 0, 0, 0 };
        // A is stored an hour ahead and B at 60 s, so by date A looks like the newer listen. B
        // must still count as the last one saved, and its later hearings as still playing.
        QTest::newRow("another song after a clock an hour fast was put right")
            << 300.0 << QList<qint64> { 0, 60'000, 120'000, 180'000, 360'000 } << QStringList { a, b, b, b, b }
            << QList { true, true, false, false, false } << qint64(0)
            << QList<qint64> { 3'600'000, -3'600'000, 0, 0, 0 };
        // The 600 s between the last two hearings count in full, so they exceed the window.
        QTest::newRow("ten minutes of suspend: the song is heard anew")
            << 300.0 << QList<qint64> { 0, 60'000, 660'000 } << QStringList { a, a, a } << QList { true, false, true }
            << qint64(0) << none;
    }

    void deduplication()
    {
        QFETCH(double, window);
        QFETCH(QList<qint64>, offsets);
        QFETCH(QStringList, keys);
        QFETCH(QList<bool>, savedEach);
        QFETCH(qint64, tickMs);
        QFETCH(QList<qint64>, wallJumps);
        testing::TemporaryDataFolder folder;
        Harness h;
        h.dateTickMs = tickMs;
        saveToDatabase(h, folder);
        h.settings->setValue(RecognitionSettings::deduplicationWindow(), window);
        auto &service = h.make();
        int listens = 0;
        qint64 wallShift = 0;
        for (qsizetype i = 0; i < offsets.size(); ++i) {
            // Jumps add up, since a clock once set stays set. value(i) gives 0 past the end, so an
            // empty list means no jump.
            wallShift += wallJumps.value(i);
            *h.now = kBase.addMSecs(offsets[i] + wallShift);
            // advance() takes a step while offsets are absolute, so the time already passed is
            // taken off: for 250 000 after 0 the step is 250 s. Wall jumps do not touch this
            // clock.
            h.loopClock->advance(Duration(offsets[i]) - h.loopClock->now());
            auto log = serviceLog();
            Harness::await(service.confirmAndSaveTrack(item(keys[i], 0.9, u"Song "_s + keys[i])));
            listens += savedEach[i] ? 1 : 0;
            const QString line = log.messages().value(0);
            QVERIFY2(line.startsWith(savedEach[i] ? u"Track recognized: " : u"Track recognized (still playing): "),
                qPrintable(line));
            // Counts up with new listens only; a hearing that is still playing posts nothing.
            QCOMPARE(h.notifications.size(), listens);
        }
        // The database is counted as well, so a listen stored without a notification would show.
        const int stored = testing::waitForTask(h.persistence.fetchListenCount());
        QCOMPARE(stored, listens);
    }

    void songSavedBeforeThisRun_data()
    {
        QTest::addColumn<qint64>("agoMs");
        QTest::addColumn<bool>("saved");
        QTest::newRow("heard 200 s before: still playing") << qint64(200'000) << false;
        QTest::newRow("heard 400 s before: a new listen") << qint64(400'000) << true;
    }

    // Without a confirmation of its own the service goes by the stored recognition time.
    void songSavedBeforeThisRun()
    {
        QFETCH(qint64, agoMs);
        QFETCH(bool, saved);
        testing::TemporaryDataFolder folder;
        Harness h;
        saveToDatabase(h, folder);
        *h.now = kBase.addMSecs(-agoMs);
        // Saved through the persistence and not the service, so the service built below has no
        // memory of it, as after a restart.
        testing::waitForTask(h.persistence.saveRecognition(item(u"audd:A"_s)));
        *h.now = kBase;
        auto &service = h.make();
        auto log = serviceLog();
        Harness::await(service.confirmAndSaveTrack(item(u"audd:A"_s)));
        const QString line = log.messages().value(0);
        QVERIFY2(
            line.startsWith(saved ? u"Track recognized: " : u"Track recognized (still playing): "), qPrintable(line));
        // The earlier listen is always there; only one outside the window gets a second beside it.
        QCOMPARE(testing::waitForTask(h.persistence.fetchListenCount()), saved ? 2 : 1);
    }

    // Deleting the last listen must also end its hold on deduplication, or the song playing on
    // would not be saved again.
    void deletedListenIsHeardAnew()
    {
        testing::TemporaryDataFolder folder;
        Harness h;
        saveToDatabase(h, folder);
        auto &service = h.make();
        Harness::await(service.confirmAndSaveTrack(item(u"audd:A"_s)));
        const QList<ListenEvent> first = testing::waitForTask(h.persistence.fetchRecentListens(1));
        QCOMPARE(first.size(), 1);
        testing::waitForTask(h.persistence.deleteListen(first.first().id));
        // Both clocks move by 30 s, which is well within the window, so only the deletion can
        // explain a new listen.
        h.loopClock->advance(30s);
        *h.now = h.now->addSecs(30);
        auto log = serviceLog();
        Harness::await(service.confirmAndSaveTrack(item(u"audd:A"_s)));
        QVERIFY2(log.messages().value(0).startsWith(u"Track recognized: "), qPrintable(log.messages().value(0)));
    }

    void duplicateLogText()
    {
        testing::TemporaryDataFolder folder;
        Harness h;
        saveToDatabase(h, folder);
        auto &service = h.make();
        Harness::await(service.confirmAndSaveTrack(item(u"audd:A"_s)));
        *h.now = h.now->addSecs(100);
        auto log = serviceLog();
        Harness::await(service.confirmAndSaveTrack(item(u"audd:A"_s)));
        // The line names the song but no ids, because no new listen exists.
        QVERIFY(logsAre(log, { u"Track recognized (still playing): \"Song\" by Artist"_s }));
        QCOMPARE(h.notifications.size(), 1);
        QCOMPARE(h.published.size(), 1);
        // These are the two calls of the first save; a repeated hearing starts no enrichment, just
        // as it publishes and posts nothing.
        QCOMPARE(h.baselineCalls.size(), 2);
    }
};

// The include that follows brings in the meta-object code of the class. It is needed because a
// Q_OBJECT class defined in a source file is visible nowhere else.
TUNESTEAD_TEST(MatchHandlingTest)
#include "match_handling_test.moc"
