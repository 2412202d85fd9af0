/*
 * Tests the routers for OAuth callbacks and for clicks on the widget. A route only starts its
 * work, so the tests hand a URL to the router, call settle and then compare what the handlers, the
 * notification center or the persistence stub recorded. The widget tests swap
 * RecognitionPersistence, and where links are opened OpenURLClient, through a DependencyScope, and
 * catch log output with RouterLog. Callback handlers and the click action outlive a test, so each
 * class clears its own in cleanup().
 */
#include "app/dependencies/open_url_client.h"
#include "app/persistence/services/recognition_persistence.h"
#include "app/url_scheme_handling/oauth_callback_handlers.h"
#include "app/url_scheme_handling/oauth_router.h"
#include "app/url_scheme_handling/widget_open_router.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "kit/events/notification_center.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QLoggingCategory>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// In upper case, so that toLower() in the table below gives another spelling of the same UUID.
const QString kTrackID = u"6F1C2B4A-0D3E-4F5A-9B8C-7D6E5F4A3B2C"_s;

/// The diagnostics-log texts written from widget_open_router.cpp since it was made, and the
/// system-log copies of the WidgetOpenRouter category with their levels.
class RouterLog
{
public:
    // Only one may be alive at a time, because current() holds a single pointer and the destructor
    // sets it to null.
    RouterLog()
    {
        if (!DiagnosticsManager::logger())
            DiagnosticsManager::create({}, std::nullopt, {}, u"support@tunestead.org"_s);
        // Taken after the logger surely exists, so entries written earlier, by other tests too,
        // stay out of diagnostics().
        m_mark = DiagnosticsManager::logger()->entries().size();
        // Set before the handler is installed, since the handler drops whatever arrives while
        // there is no current log.
        current() = this;
        m_previous = qInstallMessageHandler(&RouterLog::handle);
    }
    ~RouterLog()
    {
        // The old handler returns first. In the other order, a message arriving between the two
        // lines would find no current log and be lost.
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }

    QStringList diagnostics() const
    {
        QStringList texts;
        const auto entries = DiagnosticsManager::logger()->entries();
        for (qsizetype i = m_mark; i < entries.size(); ++i) {
            // Other sources write to the same logger, so entries are picked by the file name at
            // the start of their location.
            if (entries[i].location.startsWith(u"widget_open_router.cpp:L"))
                texts << entries[i].message;
        }
        return texts;
    }
    QStringList system() const { return m_system; }

private:
    static RouterLog *&current()
    {
        static RouterLog *log = nullptr;
        return log;
    }
    // Qt takes a plain function here, which carries no object, so the handler is static and finds
    // its log through current().
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        RouterLog *log = current();
        if (log && context.category && QByteArray(context.category) == TUNESTEAD_BUNDLE_ID ".WidgetOpenRouter") {
            // The level goes into the text, so a single list comparison checks level, wording and
            // order together. These messages are kept here and not passed on.
            log->m_system << (type == QtCriticalMsg ? u"error: "_s : u"other: "_s) + message;
            return;
        }
        // Messages of other categories go on to the earlier handler, so they still turn up in the
        // test output.
        if (log && log->m_previous)
            log->m_previous(type, context, message);
    }

    qsizetype m_mark = 0;
    QStringList m_system;
    QtMessageHandler m_previous = nullptr;
};

// Lets the work started by a route finish. The first pass delivers the calls queued by the route,
// the wait covers the tasks that these start, and the second pass delivers what the tasks queued
// in turn.
void settle()
{
    QCoreApplication::processEvents();
    waitForTask(waitUntilIdle());
    QCoreApplication::processEvents();
}

// Builds a completed enrichment. The link and the external ID are independent: the Last.fm data
// below has just a link, the ListenBrainz data just an ID.
ServiceEnrichment enrichment(ChannelType type, std::optional<QUrl> url, std::optional<QString> externalID = {})
{
    ServiceEnrichment value;
    value.channelID = type;
    value.status = ServiceEnrichmentStatus::completed;
    value.url = std::move(url);
    value.externalID = std::move(externalID);
    return value;
}

} // namespace

class OAuthRouterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // The handlers set by the tests capture local variables by reference. Left in place, they
        // would point at variables of a test that has ended.
        activityPubOAuthCallbackHandler() = {};
        spotifyOAuthCallbackHandler() = {};
    }

    void activityPubCallbackHandsOnTheWholeURL()
    {
        auto center = std::make_shared<NotificationCenter>();
        NotificationCenter::setDefaultCenter(center);
        QList<Notification> posted;
        auto observation = center->observe(
            OAuthRouter::activityPubCallbackNotification(), [&](const Notification &n) { posted << n; });
        QList<QUrl> handled;
        activityPubOAuthCallbackHandler() = [&](const QUrl &url) { handled << url; };

        auto router = OAuthRouter::create();
        const QUrl url(u"tunestead-beta://oauth/activitypub?code=abc&state=xyz"_s);
        // The callback is taken from here and not from the argument of handle(); the rows without
        // a current URL further down show that nothing is delivered when it is unset.
        router->currentURL = url;
        QVERIFY(router->router().handle(url));
        // Cleared while the work is still pending, so the route must have taken its own copy of
        // the URL during handle().
        router->currentURL.reset();
        // The route only starts the work; it runs on the application thread afterwards.
        QVERIFY(posted.isEmpty());
        settle();

        QCOMPARE(posted.size(), 1);
        QVERIFY(!posted[0].object.isValid());
        // The URL travels in userInfo and the object stays empty, so observers have to look under
        // "callbackURL".
        QCOMPARE(posted[0].userInfo, (QVariantMap { { u"callbackURL"_s, url } }));
        QCOMPARE(handled, QList<QUrl> { url });
        NotificationCenter::setDefaultCenter(nullptr);
    }

    void aRefusalReachesTheSignInThatWaits()
    {
        auto center = std::make_shared<NotificationCenter>();
        NotificationCenter::setDefaultCenter(center);
        int posted = 0;
        auto observation
            = center->observe(OAuthRouter::activityPubCallbackNotification(), [&](const Notification &) { ++posted; });
        QList<QUrl> handled;
        activityPubOAuthCallbackHandler() = [&](const QUrl &url) { handled << url; };

        auto router = OAuthRouter::create();
        // There is no code, but an error with a value also counts as an answer. Without it the
        // sign-in would go on waiting after the user refused.
        const QUrl url(u"tunestead-beta://oauth/activitypub?error=access_denied&state=xyz"_s);
        router->currentURL = url;
        QVERIFY(router->router().handle(url));
        router->currentURL.reset();
        settle();
        QCOMPARE(posted, 1);
        QCOMPARE(handled, QList<QUrl> { url });
        NotificationCenter::setDefaultCenter(nullptr);
    }

    void callbacksThatNeverReachTheirHandler_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("withCurrentURL");
        QTest::newRow("activitypub without a code") << u"tunestead-beta://oauth/activitypub?state=xyz"_s << true;
        // Compare the refusal above: `error` alone, without a value, does not stand in for the
        // missing code.
        QTest::newRow("activitypub with an error item without value")
            << u"tunestead-beta://oauth/activitypub?error&state=xyz"_s << true;
        QTest::newRow("activitypub without a current URL") << u"tunestead-beta://oauth/activitypub?code=abc"_s << false;
        QTest::newRow("spotify without a current URL") << u"tunestead-beta://oauth/spotify?code=abc"_s << false;
        // The current URL is set here, so it is the path that keeps the handlers from running:
        // "open" belongs to the widget host.
        QTest::newRow("the widget's path on the oauth host") << u"tunestead-beta://oauth/open?trackID=x"_s << true;
    }

    void callbacksThatNeverReachTheirHandler()
    {
        QFETCH(QString, url);
        QFETCH(bool, withCurrentURL);
        auto center = std::make_shared<NotificationCenter>();
        NotificationCenter::setDefaultCenter(center);
        int posted = 0;
        auto observation
            = center->observe(OAuthRouter::activityPubCallbackNotification(), [&](const Notification &) { ++posted; });
        // Both handlers share one counter, so a callback that reaches the wrong handler fails the
        // test as well.
        int handled = 0;
        activityPubOAuthCallbackHandler() = [&](const QUrl &) { ++handled; };
        spotifyOAuthCallbackHandler() = [&](const QUrl &) { ++handled; };

        auto router = OAuthRouter::create();
        if (withCurrentURL)
            router->currentURL = QUrl(url);
        // The result is true in these rows too, so it does not tell whether a handler will run.
        QVERIFY(router->router().handle(QUrl(url)));
        router->currentURL.reset();
        settle();
        QCOMPARE(posted, 0);
        QCOMPARE(handled, 0);
        NotificationCenter::setDefaultCenter(nullptr);
    }

    void spotifyCallbackReachesThePageThatWaits()
    {
        auto router = OAuthRouter::create();
        const QUrl url(u"tunestead-beta://oauth/spotify?code=abc&state=s1"_s);
        // While no settings page waits, the callback is dropped.
        router->currentURL = url;
        // No handler is set at this point, as cleanup() empties it after each test.
        router->router().handle(url);
        router->currentURL.reset();
        settle();

        QList<QUrl> handled;
        spotifyOAuthCallbackHandler() = [&](const QUrl &received) { handled << received; };
        router->currentURL = url;
        router->router().handle(url);
        router->currentURL.reset();
        settle();
        // Exactly one entry, from the second delivery: the dropped callback was not kept and
        // replayed once a handler appeared.
        QCOMPARE(handled, QList<QUrl> { url });
    }

    void aRouterThatIsGoneDoesNothing()
    {
        auto router = OAuthRouter::create();
        // The copy keeps its routes after the OAuthRouter is destroyed, so the routes themselves
        // have to notice that their owner is gone.
        URLSchemeRouter copy = router->router();
        // With the URL and the handler both in place, the missing router is the only reason left
        // for the handler not to run.
        router->currentURL = QUrl(u"tunestead-beta://oauth/spotify?code=abc"_s);
        int handled = 0;
        spotifyOAuthCallbackHandler() = [&](const QUrl &) { ++handled; };
        router.reset();
        QVERIFY(copy.handle(QUrl(u"tunestead-beta://oauth/spotify?code=abc"_s)));
        settle();
        QCOMPARE(handled, 0);
    }
};

class WidgetOpenRouterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The action is kept in the standard settings, and the row without a click action relies on
    // finding it unset.
    void cleanup() { Settings::standard().remove(WidgetOpenRouter::widgetClickAction()); }

    void handleOpen_data()
    {
        QTest::addColumn<QString>("trackID");
        QTest::addColumn<QString>("clickAction");
        // Selects what the stub returns: "full" has links for several services, "unsafe" has links
        // that are no web pages, "none" finds no track and "throws" fails. "bare" matches no
        // branch of the test and leaves a track with only ID, title and artist.
        QTest::addColumn<QString>("stored");
        // Shows how far a click got: 0 when it stopped before the database was asked, 1 when the
        // outcome was decided after the fetch.
        QTest::addColumn<int>("fetches");
        QTest::addColumn<QStringList>("opened");
        // Bare message texts; the test adds the prefixes of the two logs.
        QTest::addColumn<QStringList>("logs");

        QTest::newRow("not a UUID") << u"not-a-uuid"_s << u"lastfm"_s << u"full"_s << 0 << QStringList {}
                                    << QStringList { u"Invalid track ID format: not-a-uuid"_s };
        // QUuid::fromString accepts braces, so this row requires the router to be stricter than
        // Qt's own parser.
        QTest::newRow("a UUID in braces")
            << u"{"_s + kTrackID + u"}"_s << u"lastfm"_s << u"full"_s << 0 << QStringList {}
            << QStringList { u"Invalid track ID format: {"_s + kTrackID + u"}"_s };
        QTest::newRow("no click action") << kTrackID << QString() << u"full"_s << 0 << QStringList {} << QStringList {};
        // "Last.fm" is not the stored spelling "lastfm". Such a value ends the click silently,
        // without a fetch or a log entry.
        QTest::newRow("a click action that is no channel type")
            << kTrackID << u"Last.fm"_s << u"full"_s << 0 << QStringList {} << QStringList {};
        QTest::newRow("Last.fm") << kTrackID << u"lastfm"_s << u"full"_s << 1
                                 << QStringList { u"https://www.last.fm/music/Band/_/Song"_s } << QStringList {};
        QTest::newRow("lower-case UUID") << kTrackID.toLower() << u"lastfm"_s << u"full"_s << 1
                                         << QStringList { u"https://www.last.fm/music/Band/_/Song"_s }
                                         << QStringList {};
        // No link is stored for this service, so the expected address is put together from the
        // external ID "mbid-1".
        QTest::newRow("ListenBrainz") << kTrackID << u"listenbrainz"_s << u"full"_s << 1
                                      << QStringList { u"https://listenbrainz.org/recording/mbid-1"_s }
                                      << QStringList {};
        // This link comes from the track itself and not from an enrichment.
        QTest::newRow("Apple Music") << kTrackID << u"appleMusic"_s << u"full"_s << 1
                                     << QStringList { u"https://music.apple.com/song/1"_s } << QStringList {};
        QTest::newRow("Deezer") << kTrackID << u"deezer"_s << u"full"_s << 1
                                << QStringList { u"https://www.deezer.com/track/9"_s } << QStringList {};
        QTest::newRow("Deezer without an enrichment")
            << kTrackID << u"deezer"_s << u"bare"_s << 1 << QStringList {} << QStringList {};
        // The track is fetched, but no link is opened and nothing is logged.
        QTest::newRow("a type without a link rule")
            << kTrackID << u"spotify"_s << u"full"_s << 1 << QStringList {} << QStringList {};
        // A stored link is checked before it is opened: the "javascript:" address here and the
        // "file:" address in the next row are dropped without a log entry.
        QTest::newRow("a stored link that is no web page")
            << kTrackID << u"lastfm"_s << u"unsafe"_s << 1 << QStringList {} << QStringList {};
        QTest::newRow("a stored Apple Music file URL")
            << kTrackID << u"appleMusic"_s << u"unsafe"_s << 1 << QStringList {} << QStringList {};
        QTest::newRow("an unknown track") << kTrackID << u"lastfm"_s << u"none"_s << 1 << QStringList {}
                                          << QStringList { u"Track not found for ID: "_s + kTrackID };
        QTest::newRow("a failed fetch") << kTrackID << u"lastfm"_s << u"throws"_s << 1 << QStringList {}
                                        << QStringList { u"Failed to fetch track: database is locked"_s };
    }

    void handleOpen()
    {
        QFETCH(QString, trackID);
        QFETCH(QString, clickAction);
        QFETCH(QString, stored);
        QFETCH(int, fetches);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, logs);

        // A null string means that the row leaves the setting unset; an empty one would still be
        // stored.
        if (!clickAction.isNull())
            Settings::standard().setValue(WidgetOpenRouter::widgetClickAction(), std::optional<QString>(clickAction));

        TrackWithEnrichments track;
        track.track.id = QUuid::fromString(kTrackID);
        track.track.title = u"Song"_s;
        track.track.artist = u"Band"_s;
        if (stored == u"full") {
            track.track.appleMusicURL = QUrl(u"https://music.apple.com/song/1"_s);
            track.enrichments.insert(
                ChannelType::lastfm, enrichment(ChannelType::lastfm, QUrl(u"https://www.last.fm/music/Band/_/Song"_s)));
            track.enrichments.insert(
                ChannelType::listenbrainz, enrichment(ChannelType::listenbrainz, std::nullopt, u"mbid-1"_s));
            track.enrichments.insert(
                ChannelType::deezer, enrichment(ChannelType::deezer, QUrl(u"https://www.deezer.com/track/9"_s)));
        } else if (stored == u"unsafe") {
            track.track.appleMusicURL = QUrl(u"file:///etc/passwd"_s);
            track.enrichments.insert(
                ChannelType::lastfm, enrichment(ChannelType::lastfm, QUrl(u"javascript:alert(1)"_s)));
        }

        int fetched = 0;
        QStringList openedURLs;
        auto persistence = RecognitionPersistence::testValue();
        // The captures of a coroutine lambda live in the lambda object and not in the coroutine,
        // so the stub has to stay alive until the task has ended.
        persistence.fetchTrackWithEnrichments
            = [&, track](QUuid id) -> QCoro::Task<std::optional<TrackWithEnrichments>> {
            ++fetched;
            // A wrong ID becomes a failed fetch, whose message is in no row's expected logs. The
            // comparison is by value, so the lower-case row still matches.
            if (id != track.track.id)
                throw std::runtime_error("fetched the wrong track");
            if (stored == u"throws")
                throw std::runtime_error("database is locked");
            if (stored == u"none")
                co_return std::nullopt;
            co_return track;
        };
        // The replacements hold while this object lives, so it has to stay in scope until
        // handleOpen has finished.
        DependencyScope scope;
        scope.set<RecognitionPersistence>(persistence);
        scope.set<OpenURLClient>({ .open = [&](QUrl url) {
            openedURLs << url.toString();
            return true;
        } });

        // Created after the set-up, so what is compared below comes from handleOpen.
        RouterLog log;
        // The handler is called directly and its task awaited, so no router and no settle() are
        // needed here.
        waitForTask(WidgetOpenRouter::handleOpen(trackID));
        QCOMPARE(fetched, fetches);
        QCOMPARE(openedURLs, opened);
        QStringList diagnostics;
        QStringList system;
        for (const QString &line : logs) {
            // Each failure is expected twice: in the diagnostics log with this mark in front, and
            // in the system log at error level.
            diagnostics << u"🟡 "_s + line;
            system << u"error: "_s + line;
        }
        QCOMPARE(log.diagnostics(), diagnostics);
        QCOMPARE(log.system(), system);
    }

    void theOpenRouteReachesItsHandler()
    {
        // Without a valid click action the handler would stop before the fetch, and `fetched`
        // would stay empty even if the route worked.
        Settings::standard().setValue(WidgetOpenRouter::widgetClickAction(), std::optional<QString>(u"lastfm"_s));
        QList<QUuid> fetched;
        auto persistence = RecognitionPersistence::testValue();
        persistence.fetchTrackWithEnrichments = [&](QUuid id) -> QCoro::Task<std::optional<TrackWithEnrichments>> {
            fetched << id;
            // Finding no track ends the handler before it could open a link, so OpenURLClient is
            // not replaced here.
            co_return std::nullopt;
        };
        DependencyScope scope;
        scope.set<RecognitionPersistence>(persistence);

        // Catches the message about the track that was not found, which would otherwise go to the
        // test output.
        RouterLog log;
        auto router = WidgetOpenRouter::create();
        QVERIFY(router->router().handle(QUrl(u"tunestead-beta://widget/open?trackID="_s + kTrackID)));
        // Still empty right after handle(): the route has only queued the work.
        QVERIFY(fetched.isEmpty());
        settle();
        QCOMPARE(fetched, QList<QUuid> { QUuid::fromString(kTrackID) });

        // Without "trackID" nothing runs; neither does a path of the other host.
        router->router().handle(QUrl(u"tunestead-beta://widget/open"_s));
        // "activitypub" is a path of the oauth host, so the widget router must not act on it.
        router->router().handle(QUrl(u"tunestead-beta://widget/activitypub?code=1"_s));
        settle();
        // Still the single fetch from the first URL; neither of the two later ones added another.
        QCOMPARE(fetched.size(), 1);
    }
};

TUNESTEAD_TEST(OAuthRouterTest)
TUNESTEAD_TEST(WidgetOpenRouterTest)
#include "host_routers_test.moc"
