// Every place that opens a link, a folder or a mail, over the live link opener, against a desktop
// that opens nothing: each one tells the user, with the address to copy.
#include "app/channels/channel_kind.h"
#include "app/dependencies/open_url_client.h"
#include "app/lifecycle/built_in_channel_kinds.h"
#include "app/lifecycle/scene_windows.h"
#include "app/persistence/database/channel_instance_id.h"
#include "app/services/notification_service.h"
#include "app/ui/channel_pages/page_widgets.h"
#include "app/url_scheme_handling/url_scheme_router.h"
#include "basics/opening/opening.h"
#include "basics/opening/opening_test_support.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "platform/notifications/freedesktop_notification_center.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QLabel>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

/// A listen that every channel type has a page for.
TrackWithContext listenWithPages()
{
    // Built anew at each call. The addresses set here reappear letter for letter as expected
    // values in the table of `whatNothingOpenedIsToldWhereverItWasAsked_data`, so a change to one
    // needs the same change to the other.
    TrackWithContext context;
    context.track.artist = u"Neil Young"_s;
    context.track.title = u"Harvest Moon"_s;
    // Apple Music's address sits on the track itself; the loop below gives that channel type no
    // enrichment.
    context.track.appleMusicURL = QUrl(u"https://music.apple.com/song/1"_s);
    for (const ChannelType type : { ChannelType::lastfm, ChannelType::spotify, ChannelType::deezer, ChannelType::rocksky }) {
        ServiceEnrichment enrichment;
        enrichment.channelID = type;
        enrichment.status = ServiceEnrichmentStatus::completed;
        enrichment.url = QUrl(u"https://"_s + rawValue(type).toLower() + u".example/track/1"_s);
        context.enrichments.insert(type, enrichment);
    }
    ChannelPublication rocksky;
    rocksky.channelID = ChannelInstanceID::generate(ChannelType::rocksky);
    context.publications.append(rocksky);
    return context;
}

// Goes by the action's id, not its title. A kind of the right type without an "open" action
// doesn't end the search, and the result is empty only once every kind has been tried. The action
// is returned as a copy, so the caller doesn't depend on the list of kinds it came from.
std::optional<ChannelTrackAction> openAction(ChannelType type)
{
    for (const ChannelKindPointer &kind : builtInChannelKinds()) {
        if (kind->channelType() != type)
            continue;
        for (const ChannelTrackAction &action : kind->trackActions()) {
            if (action.id == u"open")
                return action;
        }
    }
    return std::nullopt;
}

} // namespace

class OpeningPlacesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot first, then the slot of the same name without `_data` once for each
    // row. `place` picks the branch there: "open " followed by a channel type's raw value, or one
    // of the fixed words. `address` is what must be both asked for and told.
    void whatNothingOpenedIsToldWhereverItWasAsked_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QUrl>("address");
        const auto page = [](ChannelType type) { return QUrl(u"https://"_s + rawValue(type).toLower() + u".example/track/1"_s); };
        QTest::newRow("tray: Show track on Last.fm") << u"open lastfm"_s << page(ChannelType::lastfm);
        QTest::newRow("tray: Show track on Spotify") << u"open spotify"_s << page(ChannelType::spotify);
        QTest::newRow("tray: Show track in Deezer") << u"open deezer"_s << page(ChannelType::deezer);
        QTest::newRow("tray: Show track on Rocksky") << u"open rocksky"_s << page(ChannelType::rocksky);
        QTest::newRow("tray: Show track in Apple Music") << u"open appleMusic"_s << QUrl(u"https://music.apple.com/song/1"_s);
        // No enrichment holds a ListenBrainz address, so the expected one is a search made from
        // the track: Neil Young "Harvest Moon", with %20 for the spaces and %22 for the quotes.
        QTest::newRow("tray: Find track on ListenBrainz")
            << u"open listenbrainz"_s
            << QUrl(u"https://listenbrainz.org/search/?search_term=Neil%20Young%20%22Harvest%20Moon%22&search_type=track"_s);
        QTest::newRow("notification: Open") << u"notification"_s << QUrl(u"https://music.apple.com/album/2"_s);
        QTest::newRow("URL router: x-success reply") << u"router"_s << QUrl(u"otherapp://done?from=tunestead"_s);
        QTest::newRow("channel page: a link in its text") << u"page link"_s << QUrl(u"https://developer.spotify.com/dashboard"_s);
        // The `ref` query is expected here although the test passes the bare documentation
        // address, so it has to be added on the way to the desktop.
        QTest::newRow("Help menu: Read documentation") << u"help"_s
                                                       << QUrl(SceneWindows::documentationAddress() + u"?ref=" TUNESTEAD_BUNDLE_ID ""_s);
        QTest::newRow("a folder") << u"folder"_s << QUrl::fromLocalFile(u"/home/someone/Music/Exports"_s);
    }

    void whatNothingOpenedIsToldWhereverItWasAsked()
    {
        QFETCH(QString, place);
        QFETCH(QUrl, address);
        QList<QUrl> asked;
        QList<QUrl> told;
        // Declared after the two lists, so it is destroyed before them.
        DependencyScope scope;
        refuseToOpenURLs(scope, asked, told);
        // The link opener the program has, not one of the test's.
        scope.set<OpenURLClient>(OpenURLClient::liveValue());
        // Has to be set before anything is opened. Qt Test also fails the row if the warning never
        // comes. Only the scheme is in the text: "otherapp" for the router's row, "file" for the
        // folder's.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(u"The desktop opened no %1 address"_s.arg(address.scheme())));

        if (place.startsWith(u"open ")) {
            // Drops the five characters of "open ", so "open appleMusic" leaves "appleMusic",
            // which must be spelled as the raw value is. `QVERIFY` returns from the slot on
            // failure, so the dereferences below are reached only with a value.
            const std::optional<ChannelType> type = fromRawValue<ChannelType>(place.mid(5));
            QVERIFY(type);
            const std::optional<ChannelTrackAction> open = openAction(*type);
            QVERIFY2(open, "the channel type has no open action");
            QVERIFY(open->isAvailable(listenWithPages()));
            waitForTask(open->perform(listenWithPages()));
        } else if (place == u"notification") {
            NotificationService::Environment environment;
            environment.center = std::make_shared<FreedesktopNotificationCenter>(
                FreedesktopNotificationCenter::Options { u"Tunestead"_s, QStringLiteral(TUNESTEAD_BUNDLE_ID), {} });
            // Looked up while `scope` is in force, so the service gets the live client set above.
            environment.openURL = dependency<OpenURLClient>();
            environment.settings = &Settings::standard();
            NotificationService service(std::move(environment));
            // The click is handed straight to the service, with a fresh identifier and no
            // notification posted before it.
            waitForTask(service.handleNotificationClick(QUuid::createUuid().toString(), address.toString()));
        } else if (place == u"router") {
            URLSchemeRouter router(u"tunestead"_s);
            router.addRoute(u"/ping"_s, [] {});
            QVERIFY(router.handle(QUrl(u"tunestead://x-callback-url/ping?x-success=otherapp%3A%2F%2Fdone%3Ffrom%3Dtunestead"_s)));
        } else if (place == u"page link") {
            QLabel label(u"<a href=\"%1\">Spotify's dashboard</a>"_s.arg(address.toString()));
            PageWidgets::openLinks(&label);
            // Emitting the signal takes the place of a click, so the label never has to be shown.
            Q_EMIT label.linkActivated(address.toString());
        } else if (place == u"help") {
            Opening::openURL(SceneWindows::documentationAddress());
        } else if (place == u"folder") {
            Opening::open(address);
        } else {
            QFAIL("no such place");
        }
        // The router, the link, the help and the folder branches give back no task to wait for, so
        // without this the lists could be compared before the opening has ended.
        waitForTask(waitUntilIdle());
        // Whole lists are compared, so a second attempt or a second message fails the row just as
        // a missing one does.
        QCOMPARE(asked, QList<QUrl> { address });
        QCOMPARE(told, QList<QUrl> { address });
    }

    // A channel type that comes with an open action has its row above.
    void everyOpenActionIsInTheTable()
    {
        // Kept by hand beside the "open " rows above: a channel type added here needs its row
        // there too. No action is performed in this test; only the ids are read.
        const QList<ChannelType> inTable { ChannelType::lastfm, ChannelType::spotify, ChannelType::deezer,
            ChannelType::rocksky, ChannelType::appleMusic, ChannelType::listenbrainz };
        DependencyScope scope;
        scope.set<OpenURLClient>({ .open = [](QUrl) { return true; } });
        for (const ChannelKindPointer &kind : builtInChannelKinds()) {
            for (const ChannelTrackAction &action : kind->trackActions()) {
                if (action.id == u"open")
                    QVERIFY2(inTable.contains(kind->channelType()), qPrintable(rawValue(kind->channelType())));
            }
        }
    }
};

TUNESTEAD_TEST(OpeningPlacesTest)
#include "opening_places_test.moc"
