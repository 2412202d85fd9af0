/*
 * Runs the notification service against a real store, a fake notification server on the session
 * bus and a fake web server, and checks what the desktop is asked to show and what a click leads
 * to. Each test builds its own fixture and has to start it before touching the service, since the
 * service exists only after a successful start. Events then go in through the fixture's private
 * notification centre, requests come out at the fake server, and clicks travel back from there to
 * the service. URLs to open and workflow runs end in recording closures instead of reaching the
 * desktop, so the tests compare plain lists.
 */
#include "app/persistence/database/records.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/services/notification_service.h"
#include "basics/diagnosing/diagnostics_log_capture.h"
#include "kit/async/spawn.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/settings/settings.h"
#include "platform/notifications/fake_notification_server.h"
#include "platform/notifications/freedesktop_notification_center.h"
#include "platform/workflows/shortcuts_error.h"
#include "testing/fake_http_server.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The limit in milliseconds for waits on the bus, the web server and the disk. The waits end as
// soon as their condition holds, so a large value costs time only when a test is about to fail.
constexpr int kLocalIoWait = 10000;

// Encodes a real picture in memory, because the download refuses bytes that are not a picture. The
// first test also compares these bytes with what the server was shown.
QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// The download, noting why it brought no picture.
QCoro::Task<ArtworkImage> notingFailure(QCoro::Task<ArtworkImage> download, std::shared_ptr<QStringList> failures)
{
    // Holds the failure until the handlers are left, so that the caller receives the same
    // exception it would get without this wrapper.
    std::exception_ptr error;
    try {
        ArtworkImage image = co_await std::move(download);
        co_return image;
    } catch (const ArtworkDownloadError &failure) {
        failures->append(failure.description());
        error = std::current_exception();
    } catch (...) {
        // Failures of other types are passed on without a note, so a test that expects a reason in
        // the list would fail on them.
        error = std::current_exception();
    }
    // Reached only after a handler has set the error, as the successful path has already returned.
    // Rethrowing a null pointer would be undefined.
    std::rethrow_exception(error);
}

/// The notification service over the real store, a fake notification server on the session
/// bus and a fake web server for covers.
struct NotificationFixture
{
    PersistenceFixture store;
    FakeNotificationServer server;
    FakeHttpServer web;
    QTemporaryDir folder;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // The service gets this object and the notification centre below as raw pointers, so both have
    // to live until the service is gone. The fixture's destructor sees to that by resetting the
    // service first.
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    NotificationCenter notifications;
    std::shared_ptr<FreedesktopNotificationCenter> center;
    ArtworkDownloader downloader { clock };
    /// Why each cover download failed.
    std::shared_ptr<QStringList> downloadFailures = std::make_shared<QStringList>();
    // The URLs the service asked to open, in order. Helper probes are taken out again by click().
    QList<QUrl> opened;
    // The name and the input of each workflow run, including runs that then fail.
    QList<std::pair<QString, QByteArray>> runs;
    // When set, a workflow run throws this after it has been recorded.
    std::optional<ShortcutsError> runFailure;
    std::unique_ptr<NotificationService> service;
    // Counts the probes, so that each click has its own probe URL and identifier: the second click
    // of a fixture uses "probe-2". A repeated URL could not tell a new probe from an old one.
    int added = 0;

    // Returns false when the fake server cannot start, and the service is then still null. Callers
    // have to stop there, which START_OR_SKIP does.
    bool start()
    {
        if (!server.start())
            return false;
        center = std::make_shared<FreedesktopNotificationCenter>(
            FreedesktopNotificationCenter::Options { QStringLiteral("Tunestead"), QStringLiteral("org.tunestead.Tunestead"), {} });
        NotificationService::Environment environment;
        // Last.fm is the only type reported as active. The click table still expects Spotify and
        // Deezer rows to act on their own type, so a click must not depend on this list.
        environment.activeEnrichmentChannelTypes.fetch = []() -> QCoro::Task<QList<ChannelType>> {
            co_return QList<ChannelType> { ChannelType::lastfm };
        };
        environment.center = center;
        // The service reads from the same store that addTrack() and addEnrichment() write to, so
        // rows have to be written before the event that makes the service look for them.
        environment.persistence = RecognitionPersistence::live(store.context);
        // The closures capture the fixture's address, so the fixture must stay where it is for as
        // long as the service can call them.
        environment.openURL.open = [this](QUrl url) {
            opened << url;
            return true;
        };
        // The run is noted before the failure is thrown. That is why the "not found" and "failed"
        // workflow rows still count one run.
        environment.shortcutsRunner.run = [this](QString name, QString input, CancellationToken) -> QCoro::Task<void> {
            runs.append({ name, input.toUtf8() });
            if (runFailure)
                throw *runFailure;
            // Makes the lambda a coroutine, so the exception above reaches the service when it
            // awaits the task and not at the call itself.
            co_return;
        };
        // Uses the real downloader with its own checks, and only adds the note of why a download
        // failed.
        environment.downloadArtwork
            = [this](QUrl url) { return notingFailure(downloader.download(std::move(url)), downloadFailures); };
        // Names a folder that is not created here. The service has to make it, and the first test
        // checks the permissions it ends up with.
        environment.artworkFolder = folder.filePath(QStringLiteral("artwork"));
        environment.listenBrainzSite = QUrl(QStringLiteral("https://listenbrainz.org"));
        environment.settings = settings.get();
        environment.notificationCenter = &notifications;
        environment.uuid = UUIDGenerator::incrementing();
        service = std::make_unique<NotificationService>(std::move(environment));
        return true;
    }

    // The order matters: pending work ends while the service and all it uses still exist, then the
    // service goes, then whatever was still posted is drained before the other members are
    // destroyed.
    ~NotificationFixture()
    {
        waitForTask(waitUntilIdle());
        service.reset();
        TestClock::drainPostedWork();
    }

    // Stores the track, fills in the remaining fields and writes the row again, so the returned
    // copy matches the store. Each track gets an Apple Music URL, which lets the Apple Music click
    // work without an enrichment.
    Track addTrack(const QString &title, std::optional<QString> releaseDate = {}, std::optional<QUrl> artwork = {})
    {
        Track track = store.addTrack(title, QStringLiteral("Daft Punk"));
        track.firstReleaseDate = std::move(releaseDate);
        track.artworkURL = std::move(artwork);
        track.appleMusicURL = QUrl(QStringLiteral("https://music.apple.com/song/1"));
        store.write([track](SQLite::Database &db) { records::update(db, track); });
        return track;
    }

    // Writes a finished enrichment. The URL may be missing, as in the ListenBrainz row, where the
    // external ID alone has to be enough to find the page.
    void addEnrichment(const Track &track, ChannelType type, std::optional<QUrl> url, std::optional<QString> externalID = {})
    {
        ServiceEnrichment row;
        row.trackID = track.id;
        row.channelID = type;
        row.status = ServiceEnrichmentStatus::completed;
        row.url = std::move(url);
        row.externalID = std::move(externalID);
        row.createdAt = store.now();
        row.updatedAt = store.now();
        store.write([row](SQLite::Database &db) { records::save(db, row); });
    }

    // The posted object is a random ID and the track's ID travels in the user info, so a listener
    // that took the object for the track would fail here. Nothing is waited for: the first test
    // expects the track to be fresh as soon as this returns.
    void recognize(const Track &track)
    {
        notifications.post(NotificationName::trackRecognized(), QVariant::fromValue(QUuid::createUuid()),
            { { NotificationUserInfoKey::trackID(), QVariant::fromValue(track.id) } });
    }

    // Here the posted object is the track's ID itself. The wait lets the work started by the event
    // end, but the request still crosses the bus, so tests that expect a notification also wait
    // for the server to have it.
    void enrich(const Track &track)
    {
        notifications.post(NotificationName::trackEnriched(), QVariant::fromValue(track.id));
        waitForTask(waitUntilIdle());
    }

    /// Clicks, then lets the click's work end: a probe notification's URL is opened only after
    /// every earlier click has been received.
    void click(uint id, const QString &actionKey = QStringLiteral("default"))
    {
        const QUrl probe(QStringLiteral("https://probe.example/%1").arg(++added));
        waitForTask(service->postNotification(QStringLiteral("probe"), QString(), QStringLiteral("probe-%1").arg(added),
            { { QStringLiteral("url"), probe.toString() } }));
        // The post has been awaited, so the probe is the newest entry. It is removed at once to
        // keep titles() and the size checks to the notifications the test itself caused.
        const uint probeID = server.received.last().id;
        server.received.removeLast();
        // The tested click has to be sent before the probe's. In the opposite order the probe's
        // URL would prove nothing about the tested one.
        server.click(id, actionKey);
        server.click(probeID);
        // A failure here returns from this helper only, and the calling test goes on to its own
        // comparisons.
        QVERIFY(QTest::qWaitFor([&] { return opened.contains(probe); }, kLocalIoWait));
        // The opened probe shows that the earlier click has arrived, not that its work is over. A
        // lookup, a workflow run or a notice may still be under way.
        waitForTask(waitUntilIdle());
        opened.removeAll(probe);
    }

    // The titles in order of arrival, which lets a test check number and order in one comparison.
    QStringList titles() const
    {
        QStringList shown;
        for (const auto &request : server.received)
            shown << request.summary;
        return shown;
    }
};

// A macro because QSKIP has to return from the test function itself. Inside a helper function it
// would leave only the helper, and the test would go on with a null service.
#define START_OR_SKIP(fixture)                                                                                         \
    if (!(fixture).start())                                                                                            \
        QSKIP("needs a D-Bus session bus (run the tests under dbus-run-session)");

} // namespace

// Each slot makes its own fixture, so no settings, rows or notifications carry over between tests.
// A slot with a matching _data function runs once for each row, again with a new fixture each
// time.
class NotificationServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theFreshTrackIsShownWithItsPictureWhenEnriched()
    {
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        const QByteArray png = pngBytes();
        fixture.web.route("GET", "/cover.png").answer(FakeAnswer::withStatus(200, png, "image/png"));
        const Track track = fixture.addTrack(QStringLiteral("Harder"), QStringLiteral("1999-03-07"), fixture.web.url("/cover.png"));

        fixture.recognize(track);
        // Checked between the two events: recognition marks the track but must not show it yet.
        QCOMPARE(fixture.service->freshTrackIDs(), QSet<QUuid> { track.id });
        fixture.enrich(track);
        QVERIFY(QTest::qWaitFor([&] { return fixture.server.received.size() == 1; }, kLocalIoWait));

        const auto &shown = fixture.server.received.at(0);
        QCOMPARE(shown.summary, QStringLiteral("Harder"));
        // Only the year of the release date is used: "1999-03-07" gives "1999" after the
        // separator.
        QCOMPARE(shown.body, QStringLiteral("Daft Punk \u00B7 1999"));
        QCOMPARE(shown.image, png);
        // "When clicked" is "Do nothing" by default: nothing offers to open it.
        QCOMPARE(shown.actions, QStringList());
        // The notification's identifier is the track's ID as text, and the centre maps it to the
        // number the server gave out.
        QCOMPARE(fixture.center->serverID(uuidString(track.id)), std::optional<quint32>(shown.id));
        // Showing the notification uses up the mark, so another enrichment of the same track stays
        // silent.
        QVERIFY(fixture.service->freshTrackIDs().isEmpty());

        // The picture sits in a private folder until its notification is gone.
        const QFileInfo picture(shown.imagePath);
        QVERIFY(picture.exists());
        QCOMPARE(picture.absolutePath(), fixture.folder.filePath(QStringLiteral("artwork")));
        // The listed bits must all be clear. A folder with mode 0700 leaves none of them, while
        // 0755 would leave all three and fail.
        QCOMPARE(QFileInfo(picture.absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
            QFile::Permissions());
        // Closing on the server's side has to reach the service over the bus before the file is
        // deleted, hence the wait.
        fixture.server.close(shown.id);
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(shown.imagePath); }, kLocalIoWait));
    }

    void onlyTheNewestRecognitionIsNotifiedOnce_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        // Recognizing B takes the place of A, so A's enrichment finds its track no longer fresh
        // and only B is shown.
        QTest::newRow("two recognitions before the first is enriched")
            << QStringList { u"recognize A"_s, u"recognize B"_s, u"enrich A"_s, u"enrich B"_s } << QStringList { u"B"_s };
        QTest::newRow("enriched twice") << QStringList { u"recognize A"_s, u"enrich A"_s, u"enrich A"_s } << QStringList { u"A"_s };
        QTest::newRow("never recognized in this run") << QStringList { u"enrich A"_s } << QStringList {};
        // The enrichment that arrives while the setting is off must not be made up for later: the
        // second one, with the setting on again, still shows nothing.
        QTest::newRow("switched off, then on again")
            << QStringList { u"off"_s, u"recognize A"_s, u"enrich A"_s, u"on"_s, u"enrich A"_s } << QStringList {};
        // A new recognition marks the track again, so the same track may be shown twice. Compare
        // the "enriched twice" row, which has one recognition and one notification.
        QTest::newRow("heard again later") << QStringList { u"recognize A"_s, u"enrich A"_s, u"recognize A"_s, u"enrich A"_s }
                                           << QStringList { u"A"_s, u"A"_s };
    }
    void onlyTheNewestRecognitionIsNotifiedOnce()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        const QHash<QString, Track> tracks { { QStringLiteral("A"), fixture.addTrack(QStringLiteral("A")) },
            { QStringLiteral("B"), fixture.addTrack(QStringLiteral("B")) } };
        for (const QString &step : steps) {
            // The text after the first space: "recognize A" gives "A", while "off" and "on" give
            // an empty name that is not used.
            const QString name = step.section(u' ', 1);
            // The last branch takes every other word as an enrichment, so a misspelt step in the
            // table would quietly count as one.
            if (step == u"off" || step == u"on")
                fixture.settings->setValue(NotificationService::showTrackNotifications(), step == u"on");
            else if (step.startsWith(u"recognize"))
                fixture.recognize(tracks.value(name));
            else
                fixture.enrich(tracks.value(name));
        }
        // A last notification of its own proves every earlier one has reached the server.
        waitForTask(fixture.service->postNotification(QStringLiteral("end"), QString()));
        // Comparing the whole list also catches surplus notifications, which a wait for an
        // expected number would miss.
        QCOMPARE(fixture.titles(), shown + QStringList { QStringLiteral("end") });
    }

    void bodiesWithoutAYear_data()
    {
        QTest::addColumn<std::optional<QString>>("date");
        QTest::newRow("no date") << std::optional<QString>();
        // Four characters stand before the first dash, so a check of the length alone would accept
        // them as a year.
        QTest::newRow("not four digits") << std::optional<QString>(QStringLiteral("abcd-01-01"));
    }
    void bodiesWithoutAYear()
    {
        QFETCH(std::optional<QString>, date);
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        const Track track = fixture.addTrack(QStringLiteral("Harder"), date);
        fixture.recognize(track);
        fixture.enrich(track);
        QVERIFY(QTest::qWaitFor([&] { return fixture.server.received.size() == 1; }, kLocalIoWait));
        // Without a year the separator has to go as well, leaving the artist alone.
        QCOMPARE(fixture.server.received.at(0).body, QStringLiteral("Daft Punk"));
    }

    void onlyPlainPicturesAreAttached_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<FakeAnswer>("answer");
        QTest::addColumn<QString>("failure"); // empty: attached
        QTest::newRow("a PNG") << QByteArray("/cover") << FakeAnswer::withStatus(200, pngBytes(), "image/png") << QString();
        // The body is a proper picture, so only the status can be the reason for refusing it.
        QTest::newRow("not found") << QByteArray("/cover") << FakeAnswer::withStatus(404, pngBytes(), "image/png")
                                   << QStringLiteral("the server answered 404");
        QTest::newRow("not a picture") << QByteArray("/cover") << FakeAnswer::text("<html>hello</html>")
                                       << QStringLiteral("the answer is not a picture");
        // Starts as a valid PNG and adds 5 * 1024 * 1024 = 5242880 filler bytes. The PNG's own
        // bytes push the total over the limit, and the size has to be what rejects it.
        QTest::newRow("larger than 5 MB") << QByteArray("/cover")
                                          << FakeAnswer::withStatus(200, pngBytes() + QByteArray(5 * 1024 * 1024, 'x'), "image/png")
                                          << QStringLiteral("the picture is larger than 5 MB");
        // A picture on this machine: only the scheme check keeps it from being read.
        QTest::newRow("not a web address") << QByteArray() << FakeAnswer::withStatus(200, pngBytes())
                                           << QStringLiteral("not a web address");
    }
    void onlyPlainPicturesAreAttached()
    {
        QFETCH(QByteArray, path);
        QFETCH(FakeAnswer, answer);
        QFETCH(QString, failure);
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        fixture.web.route("GET", "/cover").answer(answer);
        QUrl url = fixture.web.url(path);
        // An empty path marks the row that uses a local file. The file exists and holds a real
        // picture, so a missing or broken file cannot be what stops the download.
        if (path.isEmpty()) {
            QFile picture(fixture.folder.filePath(QStringLiteral("secret.png")));
            QVERIFY(picture.open(QIODevice::WriteOnly));
            picture.write(pngBytes());
            picture.close();
            url = QUrl::fromLocalFile(picture.fileName());
        }
        const Track track = fixture.addTrack(QStringLiteral("Harder"), {}, url);
        fixture.recognize(track);
        fixture.enrich(track);
        QVERIFY(QTest::qWaitFor([&] { return fixture.server.received.size() == 1; }, kLocalIoWait));
        // A refused cover must not cost the user the notification: it still arrives, only without
        // a picture.
        QCOMPARE(fixture.server.received.at(0).hints.contains(QStringLiteral("image-path")), failure.isEmpty());
        QCOMPARE(*fixture.downloadFailures, failure.isEmpty() ? QStringList() : QStringList { failure });
        // A web cover is asked for exactly once, even after a failure, and the local file causes
        // no request at all.
        QCOMPARE(fixture.web.requestCount(), path.isEmpty() ? 0 : 1);
    }

    void clicks_data()
    {
        QTest::addColumn<std::optional<QString>>("action");
        QTest::addColumn<QString>("enrichment");
        QTest::addColumn<QString>("enrichmentURL");
        QTest::addColumn<QList<QUrl>>("opened");
        // The expected notice as "title|body", or empty when none may appear.
        QTest::addColumn<QString>("notice");

        using A = std::optional<QString>;
        // The common start of the notices: with "Deezer not available" added, the title is "Cannot
        // Open Track" and the body "Track URL for Deezer not available".
        const QString cannot = QStringLiteral("Cannot Open Track|Track URL for ");
        // The enrichment has a usable URL, so the missing click action alone has to keep it
        // closed.
        QTest::newRow("no click action") << A() << QStringLiteral("lastfm") << QStringLiteral("https://www.last.fm/t")
                                         << QList<QUrl> {} << QString();
        QTest::newRow("Last.fm") << A(QStringLiteral("lastfm")) << QStringLiteral("lastfm") << QStringLiteral("https://www.last.fm/t")
                                 << QList<QUrl> { QUrl(QStringLiteral("https://www.last.fm/t")) } << QString();
        QTest::newRow("Last.fm without its enrichment") << A(QStringLiteral("lastfm")) << QString() << QString()
                                                        << QList<QUrl> {} << cannot + QStringLiteral("Last.fm not available");
        QTest::newRow("Spotify") << A(QStringLiteral("spotify")) << QStringLiteral("spotify")
                                 << QStringLiteral("https://open.spotify.com/track/1")
                                 << QList<QUrl> { QUrl(QStringLiteral("https://open.spotify.com/track/1")) } << QString();
        // A stored link that is not a web address is treated like a missing one: nothing is opened
        // and the user gets the same notice.
        QTest::newRow("Deezer link that is no web page") << A(QStringLiteral("deezer")) << QStringLiteral("deezer")
                                                         << QStringLiteral("file:///etc/passwd") << QList<QUrl> {}
                                                         << cannot + QStringLiteral("Deezer not available");
        // The enrichment has no URL, so the page's address has to be put together from the
        // configured site and the external ID "mbid-1".
        QTest::newRow("ListenBrainz recording") << A(QStringLiteral("listenbrainz")) << QStringLiteral("listenbrainz") << QString()
                                                << QList<QUrl> { QUrl(QStringLiteral("https://listenbrainz.org/recording/mbid-1")) }
                                                << QString();
        QTest::newRow("Apple Music") << A(QStringLiteral("appleMusic")) << QString() << QString()
                                     << QList<QUrl> { QUrl(QStringLiteral("https://music.apple.com/song/1")) } << QString();
        // This type and the unknown value below neither open a page nor explain themselves, so
        // both expected results are empty.
        QTest::newRow("a type without a page") << A(QStringLiteral("maloja")) << QString() << QString() << QList<QUrl> {} << QString();
        QTest::newRow("an unknown action") << A(QStringLiteral("vinyl")) << QString() << QString() << QList<QUrl> {} << QString();
    }
    void clicks()
    {
        QFETCH(std::optional<QString>, action);
        QFETCH(QString, enrichment);
        QFETCH(QString, enrichmentURL);
        QFETCH(QList<QUrl>, opened);
        QFETCH(QString, notice);
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        // Set before the enrichment, because the offered "Open" is part of the request that the
        // enrichment sends.
        fixture.settings->setValue(NotificationService::notificationClickAction(), action);
        const Track track = fixture.addTrack(QStringLiteral("Harder"));
        // The raw value is dereferenced unchecked, so a name in the table has to be a known
        // channel type. An empty name means no enrichment row at all.
        if (!enrichment.isEmpty())
            fixture.addEnrichment(track, *fromRawValue<ChannelType>(enrichment),
                enrichmentURL.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(enrichmentURL)), QStringLiteral("mbid-1"));
        fixture.recognize(track);
        fixture.enrich(track);
        QVERIFY(QTest::qWaitFor([&] { return fixture.server.received.size() == 1; }, kLocalIoWait));

        // "Open" is offered exactly when a click does something: opens a page or says why not.
        const QStringList offered = opened.isEmpty() && notice.isEmpty()
            ? QStringList {}
            : QStringList { QStringLiteral("default"), QStringLiteral("Open") };
        QCOMPARE(fixture.server.received.at(0).actions, offered);

        fixture.click(fixture.server.received.at(0).id);

        QCOMPARE(fixture.opened, opened);
        // Skips the track's own notification. What remains are the notices caused by the click.
        const QStringList notices = fixture.titles().mid(1);
        if (notice.isEmpty()) {
            QVERIFY(notices.isEmpty());
        } else {
            QCOMPARE(notices, QStringList { notice.section(u'|', 0, 0) });
            QCOMPARE(fixture.server.received.at(1).body, notice.section(u'|', 1));
        }
    }

    void aURLTheNotificationCarriesIsOpenedWhenItIsAWebPage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QList<QUrl>>("opened");
        QTest::newRow("web page") << QStringLiteral("https://example.org/page") << QList<QUrl> { QUrl(QStringLiteral("https://example.org/page")) };
        QTest::newRow("a file") << QStringLiteral("file:///etc/passwd") << QList<QUrl> {};
        QTest::newRow("a custom scheme") << QStringLiteral("tunestead-beta://widget/open") << QList<QUrl> {};
    }
    void aURLTheNotificationCarriesIsOpenedWhenItIsAWebPage()
    {
        QFETCH(QString, url);
        QFETCH(QList<QUrl>, opened);
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        // A click action is set on purpose: a carried web page has to win over it, and a refused
        // URL must not end in a "Cannot Open Track" notice.
        fixture.settings->setValue(NotificationService::notificationClickAction(), std::optional<QString>(QStringLiteral("lastfm")));
        waitForTask(fixture.service->postNotification(QStringLiteral("Plain"), QStringLiteral("Body"), std::nullopt,
            { { QStringLiteral("url"), url } }));
        // "Open" is offered only for a URL that would really be opened, so the two lists are empty
        // together.
        QCOMPARE(fixture.server.received.at(0).actions.isEmpty(), opened.isEmpty());
        fixture.click(fixture.server.received.at(0).id);
        // A plain notification names no track, so the click action finds nothing to do either.
        QCOMPARE(fixture.opened, opened);
        QCOMPARE(fixture.server.received.size(), 1);
    }

    // A prompt ("File Export Failed", "Workflow Not Found", a failed action) has nothing to open:
    // it offers no "Open", and a click on it does nothing.
    void aPlainNotificationOffersNoOpen()
    {
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        // Even with a click action set, a notification that belongs to no track must not offer it.
        fixture.settings->setValue(
            NotificationService::notificationClickAction(), std::optional<QString>(QStringLiteral("lastfm")));
        waitForTask(fixture.service->postNotification(
            QStringLiteral("File Export Failed"), QStringLiteral("Select a folder to enable file exports")));
        QCOMPARE(fixture.server.received.at(0).actions, QStringList());
        fixture.click(fixture.server.received.at(0).id);
        QVERIFY(fixture.opened.isEmpty());
        QCOMPARE(fixture.server.received.size(), 1);
    }

    void otherActionsDoNothing()
    {
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        waitForTask(fixture.service->postNotification(QStringLiteral("Plain"), QString(), std::nullopt,
            { { QStringLiteral("url"), QStringLiteral("https://example.org/page") } }));
        // The notification carries a web page that a default click would open, so the action key
        // is all that keeps it closed.
        fixture.click(fixture.server.received.at(0).id, QStringLiteral("dismiss"));
        QVERIFY(fixture.opened.isEmpty());
    }

    void theClickWorkflow_data()
    {
        QTest::addColumn<QString>("workflow");
        QTest::addColumn<std::optional<ShortcutsError>>("failure");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("notice");
        using F = std::optional<ShortcutsError>;
        // The leading space is deliberate: the name has to reach the runner unchanged, as the
        // comparison of the run's name shows. The next row has spaces only and counts as not
        // configured.
        QTest::newRow("runs with the track") << QStringLiteral(" My Flow") << F() << true << QString();
        QTest::newRow("not configured") << QStringLiteral("   ") << F() << false
                                        << QStringLiteral("Workflow Not Configured|Select a workflow in Settings > General");
        // The notice names the workflow from the setting, "Gone", and not the error's own text
        // "x". The "failed" row below is the opposite and does quote the error.
        QTest::newRow("not found") << QStringLiteral("Gone") << F(ShortcutsError(ShortcutsError::Kind::workflowNotFound, QStringLiteral("x")))
                                   << true << QStringLiteral("Workflow Not Found|The workflow 'Gone' could not be found");
        QTest::newRow("failed") << QStringLiteral("Broken")
                                << F(ShortcutsError(ShortcutsError::Kind::executionFailed, QStringLiteral("exit status 3")))
                                << true << QStringLiteral("Workflow Failed|Workflow execution failed: exit status 3");
    }
    void theClickWorkflow()
    {
        QFETCH(QString, workflow);
        QFETCH(std::optional<ShortcutsError>, failure);
        QFETCH(bool, runs);
        QFETCH(QString, notice);
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        fixture.runFailure = failure;
        fixture.settings->setValue(NotificationService::notificationClickAction(), std::optional<QString>(QStringLiteral("shortcuts")));
        fixture.settings->setValue(NotificationService::notificationClickWorkflow(), workflow);
        const Track track = fixture.addTrack(QStringLiteral("Harder"));
        fixture.addEnrichment(track, ChannelType::lastfm, QUrl(QStringLiteral("https://www.last.fm/t")));
        fixture.recognize(track);
        fixture.enrich(track);
        QVERIFY(QTest::qWaitFor([&] { return fixture.server.received.size() == 1; }, kLocalIoWait));

        fixture.click(fixture.server.received.at(0).id);

        QCOMPARE(fixture.runs.size(), runs ? 1 : 0);
        if (runs) {
            QCOMPARE(fixture.runs.at(0).first, workflow);
            // The input is a JSON object with the track's ID and its enrichments, keyed by the
            // channel type's raw value. Workflows outside the application read it, so renamed keys
            // would break them.
            const QJsonObject input = QJsonDocument::fromJson(fixture.runs.at(0).second).object();
            QCOMPARE(input.value(QStringLiteral("id")).toString(), uuidString(track.id));
            QCOMPARE(input.value(QStringLiteral("enrichments")).toObject().value(QStringLiteral("lastfm")).toObject()
                         .value(QStringLiteral("url")).toString(),
                QStringLiteral("https://www.last.fm/t"));
        }
        if (notice.isEmpty()) {
            QCOMPARE(fixture.server.received.size(), 1);
        } else {
            QCOMPARE(fixture.titles().mid(1), QStringList { notice.section(u'|', 0, 0) });
            QCOMPARE(fixture.server.received.at(1).body, notice.section(u'|', 1));
        }
    }

    void aRefusedNotificationIsOnlyPrinted()
    {
        NotificationFixture fixture;
        START_OR_SKIP(fixture);
        // Only the next request is refused. The second post has to succeed, which shows that one
        // refusal neither throws to the caller nor blocks later notifications.
        fixture.server.failNext = true;
        // Both captures have to exist before the failing post, as they are there to collect the
        // line it writes.
        DiagnosticsLogCapture diagnostics(QStringLiteral("notification_service.cpp"));
        SystemLogCapture system(QByteArrayLiteral(TUNESTEAD_BUNDLE_ID ".NotificationService"));
        waitForTask(fixture.service->postNotification(QStringLiteral("Lost"), QString()));
        waitForTask(fixture.service->postNotification(QStringLiteral("Shown"), QString()));
        QCOMPARE(fixture.titles(), QStringList { QStringLiteral("Shown") });
        // One line, the same text in both logs, without a mark.
        const QStringList lines = diagnostics.messages();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("NotificationService: Failed to post notification: ")),
            qPrintable(lines.first()));
        // The system log's text is the diagnostics line with "error: " in front, so a change of
        // wording has to reach both.
        QCOMPARE(system.texts(), QStringList { QStringLiteral("error: ") + lines.first() });
    }
};

// The test class is declared in a .cpp file, so its meta-object code has to be included after the
// class, as the .moc line below does. Without it the slots could not be found and the test would
// not link.
TUNESTEAD_TEST(NotificationServiceTest)
#include "notification_service_test.moc"
#include "platform/notifications/moc_fake_notification_server.cpp"
