/*
 * Runs callback URLs through the real router and checks which of them a route hands on. Each test
 * builds a harness first, which installs a fresh notification center and collects the opened and
 * received URLs, and then the route under test. Since the route listens in two places, an accepted
 * callback counts twice and a rejected one not at all.
 */
#include "app/channels/activitypub/activity_pub_sign_in_route.h"
#include "app/url_scheme_handling/oauth_callback_handlers.h"
#include "app/url_scheme_handling/oauth_router.h"
#include "kit/async/spawn.h"
#include "kit/events/notification_center.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QCoreApplication>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

using Auth = ActivityPubAuthFeature;

const QUrl kAuthorizationPage(u"https://mastodon.example/oauth/authorize?client_id=c&state=state-1"_s);

/// A callback through the scheme's router, as the application delivers it.
void deliver(const QUrl &url)
{
    const std::shared_ptr<OAuthRouter> router = OAuthRouter::create();
    router->currentURL = url;
    router->router().handle(url);
    router->currentURL.reset();
    // Both routes of delivery must have finished before a test counts, so pending events are run
    // before and after waiting for the spawned tasks.
    QCoreApplication::processEvents();
    waitForTask(waitUntilIdle());
    QCoreApplication::processEvents();
}

struct RouteHarness
{
    // Must happen before a route is made, because the route's constructor subscribes to whatever
    // center is the default at that moment.
    RouteHarness() { NotificationCenter::setDefaultCenter(center); }
    ~RouteHarness()
    {
        NotificationCenter::setDefaultCenter(nullptr);
        activityPubOAuthCallbackHandler() = {};
    }

    std::function<void(Auth::Action)> sender()
    {
        // `std::get` throws for any other action, so a route sending something else fails the
        // test.
        return [this](Auth::Action action) { received << std::get<Auth::OAuthURLReceived>(action).url; };
    }
    OpenURLClient browser()
    {
        return { .open = [this](QUrl url) {
            opened << url;
            return true;
        } };
    }

    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    QList<QUrl> received;
    QList<QUrl> opened;
};

} // namespace

class ActivityPubSignInRouteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aCallbackOfTheOpenedSignInArrivesTwice_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("deliveries");
        QTest::newRow("a code") << u"code=abc&state=state-1"_s << 2;
        // A refusal counts as an answer too: the filter looks at the state alone, not at whether a
        // code is present.
        QTest::newRow("a refusal") << u"error=access_denied&state=state-1"_s << 2;
        QTest::newRow("another sign-in's state") << u"code=abc&state=state-2"_s << 0;
        QTest::newRow("no state") << u"code=abc"_s << 0;
    }

    void aCallbackOfTheOpenedSignInArrivesTwice()
    {
        QFETCH(QString, query);
        QFETCH(int, deliveries);
        RouteHarness h;
        ActivityPubSignInRoute route(h.sender());
        QVERIFY(route.opener(h.browser()).open(kAuthorizationPage));
        QCOMPARE(h.opened, QList<QUrl> { kAuthorizationPage });

        QUrl callback(u"tunestead-beta://oauth/activitypub"_s);
        callback.setQuery(query);
        deliver(callback);
        QCOMPARE(h.received.size(), deliveries);
        // `accepts()` must agree with what was delivered, as both compare with the same remembered
        // state.
        QCOMPARE(route.accepts(callback), deliveries > 0);
    }

    void nothingArrivesBeforeAPageWasOpened()
    {
        RouteHarness h;
        ActivityPubSignInRoute route(h.sender());
        // The state looks right, but no page was opened, so the route has nothing to match it
        // with.
        deliver(QUrl(u"tunestead-beta://oauth/activitypub?code=abc&state=state-1"_s));
        QVERIFY(h.received.isEmpty());
    }

    void theHandlerGoesWithTheRoute()
    {
        RouteHarness h;
        auto older = std::make_unique<ActivityPubSignInRoute>(h.sender());
        {
            ActivityPubSignInRoute route(h.sender());
            // Only the inner route learns "state-1"; the older one never opened a page.
            route.opener(h.browser()).open(kAuthorizationPage);
        }
        // The newer route went away: the slot is empty, though an older route still lives.
        QVERIFY(!activityPubOAuthCallbackHandler());
        deliver(QUrl(u"tunestead-beta://oauth/activitypub?code=abc&state=state-1"_s));
        // The older route still observes the notification, yet drops the callback because it
        // remembers no state.
        QVERIFY(h.received.isEmpty());

        // An older route going away leaves a newer one in place.
        ActivityPubSignInRoute newest(h.sender());
        // The slot now belongs to `newest`, so the older route's destructor must not empty it.
        older.reset();
        QVERIFY(activityPubOAuthCallbackHandler());
    }
};

TUNESTEAD_TEST(ActivityPubSignInRouteTest)
#include "activity_pub_sign_in_route_test.moc"
