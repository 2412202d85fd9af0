/*
 * Checks notification names, the delivery rules of the notification centre and the loading of the
 * bundled images. The functions ending in `_data` fill tables whose rows are fed one by one to the
 * test of the same name. Apart from the test of the default centre, each centre test makes its own
 * centre, so observers do not carry over. Posts made on the centre's thread are checked straight
 * after the call, while worker posts and cancelled waits need the event queue to be run first.
 */
#include "kit/async/clock.h"
#include "kit/events/assets.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "testing/test_registry.h"

#include <QTest>
#include <QThread>
#include <QUuid>

using namespace tunestead;

class NotificationNamesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesAreTheBundleIdentifierAndASuffix_data()
    {
        // The column names and types must match the `QFETCH` lines of the test, which looks them
        // up by name at run time.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        // Suffixes are written out as literals, so changing a name in the code under test fails
        // here instead of silently changing what observers must listen for.
        QTest::newRow("trackRecognized") << NotificationName::trackRecognized() << QStringLiteral(".trackRecognized");
        QTest::newRow("trackPublished") << NotificationName::trackPublished() << QStringLiteral(".trackPublished");
        QTest::newRow("trackEnriched") << NotificationName::trackEnriched() << QStringLiteral(".trackEnriched");
        QTest::newRow("trackSentimentChanged")
            << NotificationName::trackSentimentChanged() << QStringLiteral(".trackSentimentChanged");
        QTest::newRow("trackDeleted") << NotificationName::trackDeleted() << QStringLiteral(".trackDeleted");
        QTest::newRow("channelPublicationStored")
            << NotificationName::channelPublicationStored() << QStringLiteral(".channelPublicationStored");
    }

    void namesAreTheBundleIdentifierAndASuffix()
    {
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        QCOMPARE(name, QStringLiteral(TUNESTEAD_BUNDLE_ID) + suffix);
    }

    void trackEnrichedWithAndWithoutABundleIdentifier_data()
    {
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bundle") << QStringLiteral("org.tunestead.Tunestead")
                                << QStringLiteral("org.tunestead.Tunestead.trackEnriched");
        // With an empty bundle identifier the prefix becomes "notABundle", so the name is still
        // complete and does not start with a bare dot.
        QTest::newRow("no bundle") << QString() << QStringLiteral("notABundle.trackEnriched");
    }

    void trackEnrichedWithAndWithoutABundleIdentifier()
    {
        QFETCH(QString, bundleId);
        QFETCH(QString, expected);
        QCOMPARE(NotificationName::make(bundleId, u".trackEnriched"), expected);
    }

    void trackIDKey() { QCOMPARE(NotificationUserInfoKey::trackID(), QStringLiteral("trackID")); }
};

class NotificationCenterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function and each data row, so work still posted by one does not run in
    // the middle of the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void postCarriesObjectAndUserInfo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("object");
        QTest::addColumn<QVariantMap>("userInfo");
        const QUuid listen = QUuid::createUuid();
        const QUuid track = QUuid::createUuid();
        // The rows cover an object with user info, an object alone, and neither, where an invalid
        // variant and an empty map must arrive unchanged.
        QTest::newRow("recognized") << NotificationName::trackRecognized() << QVariant::fromValue(listen)
                                    << QVariantMap { { NotificationUserInfoKey::trackID(),
                                           QVariant::fromValue(track) } };
        QTest::newRow("enriched") << NotificationName::trackEnriched() << QVariant::fromValue(track) << QVariantMap();
        QTest::newRow("sentiment") << NotificationName::trackSentimentChanged() << QVariant() << QVariantMap();
    }

    void postCarriesObjectAndUserInfo()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, object);
        QFETCH(QVariantMap, userInfo);
        NotificationCenter center;
        QList<Notification> seen;
        QList<Notification> others;
        auto observation = center.observe(name, [&seen](const Notification &n) { seen << n; });
        // Listens for a name that no row posts, to show that delivery is by name and not to every
        // observer.
        auto other
            = center.observe(NotificationName::trackDeleted(), [&others](const Notification &n) { others << n; });

        center.post(name, object, userInfo);

        // No event loop has run since the post, so this also shows that a post on the centre's own
        // thread calls its observers before it returns.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().name, name);
        QCOMPARE(seen.first().object, object);
        QCOMPARE(seen.first().userInfo, userInfo);
        QVERIFY(others.isEmpty());
    }

    void observersRunInTheOrderTheyWereAdded()
    {
        NotificationCenter center;
        QStringList order;
        QObject context;
        // Observers tied to a context and observers held by a token are mixed on purpose: the
        // order a, b, c must hold across both kinds, not just within each.
        center.addObserver(
            NotificationName::trackPublished(), &context, [&order](const Notification &) { order << u"a"_qs; });
        auto b
            = center.observe(NotificationName::trackPublished(), [&order](const Notification &) { order << u"b"_qs; });
        center.addObserver(
            NotificationName::trackPublished(), &context, [&order](const Notification &) { order << u"c"_qs; });
        center.post(NotificationName::trackPublished());
        QCOMPARE(order, (QStringList { u"a"_qs, u"b"_qs, u"c"_qs }));
    }

    void postFromAWorkerIsDeliveredOnTheCentresThreadInOrder()
    {
        NotificationCenter center;
        // These lists have no lock. That works because the observer runs on this thread, never on
        // the worker that posts.
        QList<QThread *> threads;
        QList<int> objects;
        auto observation = center.observe(NotificationName::trackPublished(), [&](const Notification &n) {
            threads << QThread::currentThread();
            objects << n.object.toInt();
        });

        std::unique_ptr<QThread> worker(QThread::create([&center] {
            for (int i = 0; i < 20; ++i)
                center.post(NotificationName::trackPublished(), i);
        }));
        worker->start();
        // `wait()` blocks without running this thread's event loop, so all 20 posts are still
        // queued when the next check is made.
        QVERIFY(worker->wait());
        QVERIFY(objects.isEmpty()); // queued, not delivered on the worker

        // Delivers just the events queued for the centre, without a running event loop, so the
        // outcome does not depend on timing.
        QCoreApplication::sendPostedEvents(&center);
        QCOMPARE(objects.size(), 20);
        // The values posted were 0 to 19, so position i must hold i; a lost, doubled or reordered
        // post would shift them.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(objects.at(i), i);
        for (QThread *thread : std::as_const(threads))
            QCOMPARE(thread, QThread::currentThread());
    }

    void observerGoesWithItsContext()
    {
        NotificationCenter center;
        int calls = 0;
        auto context = std::make_unique<QObject>();
        center.addObserver(
            NotificationName::trackEnriched(), context.get(), [&calls](const Notification &) { ++calls; });
        center.post(NotificationName::trackEnriched());
        // Checked before the context goes, so that the 0 below shows a removal and not an observer
        // that was never added.
        QCOMPARE(center.observerCount(NotificationName::trackEnriched()), 1);

        context.reset();
        QCOMPARE(center.observerCount(NotificationName::trackEnriched()), 0);
        center.post(NotificationName::trackEnriched());
        // The first post counted one call; the second, after the context was destroyed, must add
        // none.
        QCOMPARE(calls, 1);
    }

    void observersCanBeRemovedByContextOrToken()
    {
        NotificationCenter center;
        int byContext = 0;
        int byToken = 0;
        QObject context;
        center.addObserver(
            NotificationName::trackDeleted(), &context, [&byContext](const Notification &) { ++byContext; });
        auto observation
            = center.observe(NotificationName::trackDeleted(), [&byToken](const Notification &) { ++byToken; });
        QVERIFY(observation.isActive());

        // Each observer is removed in its own way, by context or by token, before the only post,
        // so both counters must stay at 0.
        center.removeObservers(&context);
        observation.reset();
        QVERIFY(!observation.isActive());
        center.post(NotificationName::trackDeleted());
        QCOMPARE(byContext, 0);
        QCOMPARE(byToken, 0);
    }

    void observerRemovedDuringDeliveryIsNotCalled()
    {
        NotificationCenter center;
        QStringList calls;
        // Declared ahead of `first`, whose callback captures it by reference, and filled in
        // afterwards. It must hold its observation before the post, or the reset in the callback
        // would have nothing to end.
        NotificationObservation second;
        auto first = center.observe(NotificationName::trackDeleted(), [&](const Notification &) {
            calls << u"first"_qs;
            // `second` is due in the same delivery that is running now. The centre therefore has
            // to check that an observer is still active just before calling it, not only when the
            // post begins.
            second.reset();
        });
        second = center.observe(NotificationName::trackDeleted(), [&](const Notification &) { calls << u"second"_qs; });
        center.post(NotificationName::trackDeleted());
        QCOMPARE(calls, QStringList { u"first"_qs });
    }

    void observerMayDeleteTheCentre()
    {
        auto center = std::make_unique<NotificationCenter>();
        int later = 0;
        // The callback destroys the centre while its `post` is still on the call stack. Once the
        // callback returns, `post` must not touch the centre's members or go on to the second
        // observer.
        auto first
            = center->observe(NotificationName::trackDeleted(), [&center](const Notification &) { center.reset(); });
        auto second = center->observe(NotificationName::trackDeleted(), [&later](const Notification &) { ++later; });
        center->post(NotificationName::trackDeleted());
        QVERIFY(!center);
        QCOMPARE(later, 0);
        // The token outlives the centre here, so asking it must work without reaching into the
        // destroyed object.
        QVERIFY(!first.isActive());
    }

    void nextGivesTheFollowingNotification()
    {
        NotificationCenter center;
        const QUuid track = QUuid::createUuid();
        // A `QCoro::Task` starts running when it is called, so the observer is in place before the
        // posts below, although the result is awaited only later.
        auto waiting = center.next(NotificationName::trackEnriched());
        center.post(NotificationName::trackPublished(), 1);
        center.post(NotificationName::trackEnriched(), QVariant::fromValue(track));
        // A second notification of the same name must not replace the first: the wait takes one
        // and ends.
        center.post(NotificationName::trackEnriched(), QVariant::fromValue(QUuid::createUuid()));
        const auto received = QCoro::waitFor(waiting);
        QVERIFY(received);
        QCOMPARE(received->object, QVariant::fromValue(track));
        // The wait removes its own observer when it is done, so repeated calls do not pile up.
        QCOMPARE(center.observerCount(NotificationName::trackEnriched()), 0);
    }

    void nextEndsWhenCancelled_data()
    {
        QTest::addColumn<bool>("cancelBefore");
        QTest::newRow("while waiting") << false;
        QTest::newRow("before waiting") << true;
    }

    void nextEndsWhenCancelled()
    {
        QFETCH(bool, cancelBefore);
        NotificationCenter center;
        CancellationSource source;
        if (cancelBefore)
            source.cancel();
        // The outer optional tells whether the wait has ended, the inner one whether it brought a
        // notification. Ended by cancellation is thus an outer value holding an empty inner one.
        std::optional<std::optional<Notification>> result;
        // The coroutine reads its captures through this closure, which therefore has to outlive
        // the task. Calling a temporary lambda here would leave them dangling after the first
        // suspension.
        auto wait = [&]() -> QCoro::Task<void> {
            // Name and token are locals of the coroutine, so they live in its frame for as long as
            // the wait lasts.
            const QString name = NotificationName::trackRecognized();
            const CancellationToken token = source.token();
            result = co_await center.next(name, token);
        };
        auto task = wait();
        if (!cancelBefore) {
            // Shows that the coroutine is really suspended; without this, a `next` that returned
            // at once would pass the row too.
            QVERIFY(!result);
            source.cancel();
        }
        // Lets a resumption that was posted to the event loop run before the result is read.
        TestClock::drainPostedWork();
        QVERIFY(result);
        QCOMPARE(*result, std::nullopt);
        QCOMPARE(center.observerCount(NotificationName::trackRecognized()), 0);

        // A notification after the cancellation changes nothing.
        center.post(NotificationName::trackRecognized());
        QCOMPARE(*result, std::nullopt);
    }

    void nextEndsWhenTheCentreGoesAway()
    {
        auto center = std::make_unique<NotificationCenter>();
        std::optional<std::optional<Notification>> result;
        auto wait = [&]() -> QCoro::Task<void> { result = co_await center->next(NotificationName::trackDeleted()); };
        auto task = wait();
        // Destroyed while the coroutine still waits in `next`, which must then end with no
        // notification instead of hanging forever.
        center.reset();
        TestClock::drainPostedWork();
        QVERIFY(result);
        QCOMPARE(*result, std::nullopt);
    }

    void defaultCentreIsReplaceable()
    {
        auto replacement = std::make_shared<NotificationCenter>();
        NotificationCenter::setDefaultCenter(replacement);
        QCOMPARE(&NotificationCenter::defaultCenter(), replacement.get());
        // A null pointer brings the built-in centre back. The default is shared by the whole
        // process, so this also keeps the replacement from reaching later tests.
        NotificationCenter::setDefaultCenter(nullptr);
        NotificationCenter &builtIn = NotificationCenter::defaultCenter();
        // `replacement` is still held here, so its address cannot have been reused and comparing
        // the pointers is meaningful.
        QVERIFY(&builtIn != replacement.get());
        // The centre's thread is where its observers run, so the built-in one has to belong to the
        // application's thread.
        QCOMPARE(builtIn.thread(), QCoreApplication::instance()->thread());
        // Asked for twice, it must be the same object, or observers and posters would miss each
        // other.
        QCOMPARE(&NotificationCenter::defaultCenter(), &builtIn);
    }
};

class AssetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachAssetLoads_data()
    {
        QTest::addColumn<QString>("name");
        // Listed by hand instead of taken from `Assets::names()`, so an image dropped from that
        // list fails the test rather than going unchecked.
        for (const QString &name :
            { u"menubarIconOn"_qs, u"menubarIconOff"_qs, u"blueskyIcon"_qs, u"mastodonIcon"_qs, u"madeForYou"_qs })
            QTest::newRow(name.toUtf8().constData()) << name;
    }

    void eachAssetLoads()
    {
        QFETCH(QString, name);
        QVERIFY(Assets::names().contains(name));
        QVERIFY(QFile::exists(Assets::resourcePath(name)));
        const QIcon icon = Assets::icon(name);
        QVERIFY(!icon.isNull());
        const QPixmap pixmap = Assets::pixmap(name, QSize(44, 44));
        QVERIFY(!pixmap.isNull());
        // Drawn, not blank.
        const QImage image = pixmap.toImage();
        // A pixmap can be non-null and still fully transparent, for instance when nothing was
        // rendered into it. One pixel with an alpha above 0 is enough, and both loops stop there.
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y) {
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        }
        QVERIFY(painted);
    }

    void unknownNameGivesNothing()
    {
        // Has to come before the call that logs. It also makes the warning part of the test, since
        // Qt Test reports a failure when an expected message does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"No image named"_qs));
        QVERIFY(Assets::resourcePath(u"appIcon"_qs).isEmpty());
    }
};

// A new test class in this file needs its own line here. The included moc output below supplies
// the meta-object code for the `Q_OBJECT` classes, which are declared in a source file and not in
// a header.
TUNESTEAD_TEST(NotificationNamesTest)
TUNESTEAD_TEST(NotificationCenterTest)
TUNESTEAD_TEST(AssetsTest)

#include "events_test.moc"
