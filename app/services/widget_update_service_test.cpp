/*
 * Runs the widget writer against a real track store, a suite file in a temporary folder and a fake
 * web server. A test usually adds tracks and listens, drives one update to its end through the
 * fixture, and then reads the stored record back. The order in which listens are added matters as
 * much as their times, because the writer goes by the listen saved last. One test posts a
 * notification and waits for the signal instead, and another holds a cover back so that two
 * updates overlap.
 */
#include "app/persistence/database/records.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/services/widget_update_service.h"
#include "kit/async/spawn.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <list>
#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// In milliseconds, so ten seconds; it is an upper bound, and the waits end as soon as their
// condition holds.
constexpr int kWidgetIoWait = 10000;

// Encodes a real image, so the bytes served as a cover are a valid PNG and can be compared with
// the stored ones exactly.
QByteArray widgetPngBytes()
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QUuid kTrackID(u"{6f1c2a3b-0000-4000-8000-00000000abcd}"_s);

// Year, album and artwork stay unset. The caller puts the identifier of a track in the store in
// place of kTrackID.
NowPlayingWidgetData record(const QDateTime &recognizedAt, const QString &title = u"Stored"_s)
{
    NowPlayingWidgetData data;
    data.title = title;
    data.artist = u"Someone"_s;
    data.recognizedAt = recognizedAt;
    data.trackID = kTrackID;
    return data;
}

/// The widget writer over the real store, a suite file in a temporary folder and a fake web
/// server for covers.
struct WidgetFixture
{
    PersistenceFixture store;
    FakeHttpServer web;
    QTemporaryDir folder;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // Members are built in the order of declaration, so the clock must stand above the downloader
    // that takes it.
    ArtworkDownloader downloader { clock };
    NotificationCenter notifications;
    // Must stand below the folder, whose path it uses. The tests read and write the file through
    // this object, while the service has its own copy.
    SharedSuite suite { folder.filePath(u"group.org.tunestead.Tunestead.json"_s) };
    // Declared last, and so destroyed before the notification centre, which has to outlive it.
    std::unique_ptr<WidgetUpdateService> service;

    explicit WidgetFixture(bool withSuite = true)
    {
        WidgetUpdateService::Environment environment;
        environment.persistence = RecognitionPersistence::live(store.context);
        // The lambda refers to the fixture, so no download may still be running when the fixture
        // goes away; the destructor waits for that.
        environment.downloadArtwork = [this](QUrl url) { return downloader.download(std::move(url)); };
        if (withSuite)
            environment.suite = suite;
        environment.notificationCenter = &notifications;
        service = std::make_unique<WidgetUpdateService>(std::move(environment));
    }

    ~WidgetFixture()
    {
        // The order matters: running updates finish while the service still exists, then the
        // service goes, and work it left posted is drained while the store and the web server are
        // still there.
        waitForTask(waitUntilIdle());
        service.reset();
        TestClock::drainPostedWork();
    }

    Track addTrack(const QString &title, std::optional<QString> album = {}, std::optional<QString> date = {},
        std::optional<QUrl> artwork = {})
    {
        // The store's helper takes only title and artist, so the remaining details are set on the
        // returned track and written by a second step.
        Track track = store.addTrack(title, u"Daft Punk"_s);
        track.albumTitle = std::move(album);
        track.firstReleaseDate = std::move(date);
        track.artworkURL = std::move(artwork);
        store.write([track](SQLite::Database &db) { records::update(db, track); });
        return track;
    }

    void update(const QUuid &trackID) { waitForTask(service->handleTrackEnriched(trackID)); }
    /// What a forget does: the listen leaves the store, then the service hears of it.
    void forget(const ListenEvent &listen)
    {
        // The deletion has to come first, because the service looks for the newest listen that is
        // left.
        waitForTask(RecognitionPersistence::live(store.context).deleteListen(listen.id));
        waitForTask(service->handleListenForgotten(listen));
    }

    QJsonObject storedObject() const
    {
        // A missing value ends up as an object without keys, so a test that compares keys fails
        // plainly instead of reading an empty optional.
        return QJsonDocument::fromJson(suite.jsonData(NowPlayingWidgetData::storageKey()).value_or(QByteArray())).object();
    }
};

} // namespace

class WidgetUpdateServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void anEnrichedTrackBecomesTheRecord()
    {
        WidgetFixture fixture;
        const QByteArray png = widgetPngBytes();
        fixture.web.route("GET", "/cover.png").answer(FakeAnswer::withStatus(200, png, "image/png"));
        // The track has a release date but no album of its own; the year 2001 is expected from the
        // date and the album from the enrichment below.
        const Track track = fixture.addTrack(u"Harder"_s, {}, u"2001-03-07"_s, fixture.web.url("/cover.png"));
        ServiceEnrichment lastFM;
        lastFM.trackID = track.id;
        lastFM.channelID = ChannelType::lastfm;
        lastFM.status = ServiceEnrichmentStatus::completed;
        lastFM.albumTitle = u"Discovery"_s;
        lastFM.createdAt = lastFM.updatedAt = fixture.store.now();
        fixture.store.write([lastFM](SQLite::Database &db) { records::insert(db, lastFM); });
        // Two listens, ten minutes and one minute ago: the record has to carry the time of the
        // second.
        fixture.store.addListen(track, fixture.store.now().addSecs(-600));
        const ListenEvent latest = fixture.store.addListen(track, fixture.store.now().addSecs(-60));
        // Set up before the post, so that the signal cannot be missed.
        QSignalSpy written(fixture.service.get(), &WidgetUpdateService::widgetDataWritten);

        // Goes through the notification centre rather than the fixture's update, which also covers
        // the observer and the task it spawns.
        fixture.notifications.post(NotificationName::trackEnriched(), QVariant::fromValue(track.id));
        QVERIFY(written.wait(kWidgetIoWait));

        const auto stored = fixture.service->storedRecord();
        QVERIFY(stored);
        QCOMPARE(stored->title, u"Harder"_s);
        QCOMPARE(stored->artist, u"Daft Punk"_s);
        QCOMPARE(stored->artworkData, std::optional<QByteArray>(png));
        QCOMPARE(stored->releaseYear, std::optional<qint64>(2001));
        QCOMPARE(stored->albumTitle, std::optional<QString>(u"Discovery"_s));
        QCOMPARE(stored->recognizedAt, latest.recognizedAt);
        QCOMPARE(stored->trackID, track.id);
    }

    // The offset is in seconds from the new track's time to the stored record's time; the last
    // column tells whether the new track takes the record's place.
    void aRecordOfALaterRecognitionIsKept_data()
    {
        // "none": neither track has a listen and the times decide; else whether the stored
        // track's listen was saved before or after the new one, whatever its time says.
        QTest::addColumn<QString>("storedListen");
        QTest::addColumn<int>("storedOffset");
        QTest::addColumn<bool>("written");
        // The stored record is one second later than the new track's first hearing, so the strict
        // comparison keeps it; the next row, with equal times, lets the new track through.
        QTest::newRow("no listens, stored later") << u"none"_s << 1 << false;
        QTest::newRow("no listens, stored at the same time") << u"none"_s << 0 << true;
        QTest::newRow("no listens, stored earlier") << u"none"_s << -1 << true;
        QTest::newRow("saved after, a later time") << u"after"_s << 1 << false;
        // The stored track is dated an hour earlier but its listen was saved last, so the new
        // track is outdated in spite of its later time.
        QTest::newRow("saved after, an earlier time: the clock went back") << u"after"_s << -3600 << false;
        // The mirror case: the stored record is dated an hour later, but the new track's listen
        // was saved last and wins.
        QTest::newRow("saved before, a later time: the clock went back") << u"before"_s << 3600 << true;
        QTest::newRow("saved before, an earlier time") << u"before"_s << -1 << true;
    }
    void aRecordOfALaterRecognitionIsKept()
    {
        QFETCH(QString, storedListen);
        QFETCH(int, storedOffset);
        QFETCH(bool, written);
        WidgetFixture fixture;
        const Track storedTrack = fixture.addTrack(u"Stored"_s);
        const Track track = fixture.addTrack(u"New"_s);
        // Without listens the writer falls back to the first hearing, so the offset has to count
        // from there.
        QDateTime heardAt = track.firstHeardAt;
        if (storedListen != u"none") {
            heardAt = fixture.store.now();
            // The stored track's listen is added either before or after the new track's one; this
            // order of insertion is what the test varies, apart from the times.
            if (storedListen == u"before")
                fixture.store.addListen(storedTrack, heardAt.addSecs(storedOffset));
            fixture.store.addListen(track, heardAt);
            if (storedListen == u"after")
                fixture.store.addListen(storedTrack, heardAt.addSecs(storedOffset));
        }
        NowPlayingWidgetData stored = record(heardAt.addSecs(storedOffset));
        stored.trackID = storedTrack.id;
        // Written straight into the suite, so the starting record does not depend on the writer
        // under test.
        fixture.suite.setJsonData(NowPlayingWidgetData::storageKey(), stored.toJson());
        QSignalSpy spy(fixture.service.get(), &WidgetUpdateService::widgetDataWritten);

        fixture.update(track.id);

        // The update has run to its end and the signal is emitted directly, so the count is final
        // and needs no waiting.
        QCOMPARE(spy.size(), written ? 1 : 0);
        QCOMPARE(fixture.service->storedRecord()->title, written ? u"New"_s : u"Stored"_s);
    }

    // Two songs across a wall clock set back an hour: the second is dated before the first, and
    // is still the one the widget shows, also when the first is enriched again later.
    void theSongSavedAfterTheClockWentBackIsShown()
    {
        WidgetFixture fixture;
        const Track before = fixture.addTrack(u"Before"_s);
        const Track after = fixture.addTrack(u"After"_s);
        const QDateTime jump = fixture.store.now();
        fixture.store.addListen(before, jump);
        fixture.update(before.id);
        QCOMPARE(fixture.service->storedRecord()->title, u"Before"_s);

        // An hour back and a minute on: 3540 seconds before the jump, so by time alone this listen
        // would lose to the first song.
        const ListenEvent latest = fixture.store.addListen(after, jump.addSecs(-3600 + 60));
        fixture.update(after.id);
        QCOMPARE(fixture.service->storedRecord()->title, u"After"_s);
        QCOMPARE(fixture.service->storedRecord()->recognizedAt, latest.recognizedAt);

        // The first song's listen still has the later time, yet the listen saved last belongs to
        // the other track, so the update changes nothing.
        fixture.update(before.id);
        QCOMPARE(fixture.service->storedRecord()->title, u"After"_s);
    }

    void aForgottenListenLeavesTheRecord_data()
    {
        QTest::addColumn<QString>("forgotten");
        QTest::addColumn<QString>("shownAfter"); // empty: no record
        // Of the listens at 600, 300 and 60 seconds ago the last is forgotten; the one at 300
        // seconds is then the newest left, and it belongs to the other track.
        QTest::newRow("the shown listen") << u"shown"_s << u"Around the World"_s;
        QTest::newRow("the shown listen, the last one left") << u"all"_s << QString();
        // The track matches the record but the time differs by 540 seconds, so the record is left
        // as it is.
        QTest::newRow("an earlier listen of the shown track") << u"earlier"_s << u"Harder"_s;
        QTest::newRow("a listen of another track") << u"other"_s << u"Harder"_s;
    }

    void aForgottenListenLeavesTheRecord()
    {
        QFETCH(QString, forgotten);
        QFETCH(QString, shownAfter);
        WidgetFixture fixture;
        const Track other = fixture.addTrack(u"Around the World"_s);
        const Track shownTrack = fixture.addTrack(u"Harder"_s);
        const ListenEvent earlier = fixture.store.addListen(shownTrack, fixture.store.now().addSecs(-600));
        const ListenEvent otherListen = fixture.store.addListen(other, fixture.store.now().addSecs(-300));
        const ListenEvent shown = fixture.store.addListen(shownTrack, fixture.store.now().addSecs(-60));
        // Stores the record of the listen a minute ago, the starting point for each row.
        fixture.update(shownTrack.id);
        QCOMPARE(fixture.service->storedRecord()->recognizedAt, shown.recognizedAt);

        if (forgotten == u"shown") {
            fixture.forget(shown);
        } else if (forgotten == u"earlier") {
            fixture.forget(earlier);
        } else if (forgotten == u"other") {
            fixture.forget(otherListen);
        } else {
            // The first two listens are not the shown one and leave the record alone; only the
            // third finds the store empty and removes it.
            fixture.forget(otherListen);
            fixture.forget(earlier);
            fixture.forget(shown);
        }

        const std::optional<NowPlayingWidgetData> stored = fixture.service->storedRecord();
        if (shownAfter.isEmpty()) {
            QVERIFY(!stored);
            // storedRecord also gives none for an unreadable value, so the raw value is checked to
            // prove that the key is gone.
            QVERIFY(!fixture.suite.jsonData(NowPlayingWidgetData::storageKey()));
            return;
        }
        QVERIFY(stored);
        QCOMPARE(stored->title, shownAfter);
        if (forgotten == u"shown") {
            QCOMPARE(stored->trackID, other.id);
            QCOMPARE(stored->recognizedAt, otherListen.recognizedAt);
        } else {
            QCOMPARE(stored->recognizedAt, shown.recognizedAt);
        }
    }

    void aTrackWithoutListensUsesItsFirstHearing()
    {
        WidgetFixture fixture;
        // Neither a latest listen nor a last saved one exists, so both fallbacks of the writer are
        // used: the first hearing as the time, and the times to decide.
        const Track track = fixture.addTrack(u"Unheard"_s);
        fixture.update(track.id);
        QCOMPARE(fixture.service->storedRecord()->recognizedAt, track.firstHeardAt);
    }

    void withoutUsableArtworkOrDetailsOnlyTheRequiredKeysAreWritten_data()
    {
        QTest::addColumn<bool>("withArtworkURL");
        QTest::newRow("no artwork address") << false;
        QTest::newRow("artwork not found") << true;
    }
    void withoutUsableArtworkOrDetailsOnlyTheRequiredKeysAreWritten()
    {
        QFETCH(bool, withArtworkURL);
        WidgetFixture fixture;
        // Used only by the row with an address, where the download fails and the record must still
        // be written.
        fixture.web.route("GET", "/cover.png").answer(FakeAnswer::withStatus(404));
        const Track track
            = fixture.addTrack(u"Bare"_s, {}, {}, withArtworkURL ? std::optional(fixture.web.url("/cover.png")) : std::nullopt);
        fixture.update(track.id);
        // Artwork, year and album must be absent as keys, not present with null. The expected
        // names are in alphabetical order, as QJsonObject returns its keys.
        QCOMPARE(fixture.storedObject().keys(), (QStringList { u"artist"_s, u"recognizedAt"_s, u"title"_s, u"trackID"_s }));
    }

    void anUnreadableStoredValueIsReplaced()
    {
        WidgetFixture fixture;
        // The value exists but does not parse as a record, so the writer finds nothing to compare
        // with and writes over it.
        fixture.suite.setValue(NowPlayingWidgetData::storageKey(), u"not a record"_s);
        const Track track = fixture.addTrack(u"New"_s);
        fixture.update(track.id);
        QCOMPARE(fixture.service->storedRecord()->title, u"New"_s);
    }

    void objectsThatAreNoTrackIdentifierAreIgnored()
    {
        WidgetFixture fixture;
        const Track track = fixture.addTrack(u"New"_s);
        // The text names a real track, so only the check of the object's type can stop this
        // update; the empty object below tests the same check.
        fixture.notifications.post(NotificationName::trackEnriched(), uuidString(track.id));
        fixture.notifications.post(NotificationName::trackEnriched(), QVariant());
        // Gives any update started by mistake the time to finish, since otherwise the missing
        // record would prove nothing.
        waitForTask(waitUntilIdle());
        QVERIFY(!fixture.service->storedRecord());
    }

    void withoutASharedSuiteNothingIsWritten()
    {
        // The service gets no suite, while the fixture still has its own object, whose path is
        // used to check that no file was made.
        WidgetFixture fixture(false);
        const Track track = fixture.addTrack(u"New"_s);
        QSignalSpy spy(fixture.service.get(), &WidgetUpdateService::widgetDataWritten);
        fixture.update(track.id);
        QCOMPARE(spy.size(), 0);
        QVERIFY(!QFile::exists(fixture.suite.filePath()));
    }

    void anOlderUpdateFinishingLateNeverReplacesANewerRecord()
    {
        WidgetFixture fixture;
        FakeAnswer slow = FakeAnswer::withStatus(200, widgetPngBytes(), "image/png");
        // A held answer keeps the older track's update suspended in its download until release is
        // called.
        slow.held = true;
        fixture.web.route("GET", "/old.png").answer(slow);
        const Track older = fixture.addTrack(u"Older"_s, {}, {}, fixture.web.url("/old.png"));
        fixture.store.addListen(older, fixture.store.now().addSecs(-120));
        const Track newer = fixture.addTrack(u"Newer"_s);
        // Both listens are in the store before either update starts. The older track still passes
        // the first check, because nothing is stored yet.
        fixture.store.addListen(newer, fixture.store.now());

        // The list owns the unfinished task while the other update runs.
        std::list<QCoro::Task<void>> running;
        running.push_back(fixture.service->handleTrackEnriched(older.id));
        // One held request shows that the older update is past its first check and is waiting for
        // the cover.
        QVERIFY(QTest::qWaitFor([&] { return fixture.web.heldCount() == 1; }, kWidgetIoWait));
        // This track has no cover, so its update finishes and stores its record while the other
        // one waits.
        fixture.update(newer.id);
        QCOMPARE(fixture.service->storedRecord()->title, u"Newer"_s);
        // The older update now goes on with its cover, finds that the listen saved last is of the
        // other track, and must give up at its second check.
        fixture.web.release();
        waitForTask(std::move(running.front()));
        QCOMPARE(fixture.service->storedRecord()->title, u"Newer"_s);
    }
};

TUNESTEAD_TEST(WidgetUpdateServiceTest)
#include "widget_update_service_test.moc"
