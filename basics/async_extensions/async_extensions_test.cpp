/*
 * Checks when an observed closure is evaluated again and which values its consumer then receives.
 * Creating a stream runs the first evaluation at once, while a later change only queues one, so
 * the tests change a property, drain the posted work and then look at the values or at a counter
 * inside the closure. The consumers are coroutines that borrow the stream and the result list by
 * reference, so both must outlive the task.
 */
#include "basics/async_extensions/async_extensions.h"
#include "kit/async/clock.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

namespace {

class Player : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int volume READ volume WRITE setVolume BINDABLE bindableVolume)

public:
    int volume() const { return m_volume; }
    void setVolume(int volume) { m_volume = volume; }
    QBindable<int> bindableVolume() { return &m_volume; }

private:
    // Reading this property inside a binding registers it as a dependency, and setting it notifies
    // that binding. With a plain int the closure would run once and never again.
    Q_OBJECT_BINDABLE_PROPERTY(Player, int, m_volume)
};

/// Takes the stream's first `count` values.
QCoro::Task<void> collect(QCoro::AsyncGenerator<int> &stream, QList<int> &values, int count)
{
    // The first value is read before the loop, so `count` must be at least 1. The iterator
    // advances only between values: a count of 2 advances once and does not wait for a third
    // value.
    auto it = co_await stream.begin();
    values.append(*it);
    for (int i = 1; i < count; ++i) {
        co_await ++it;
        values.append(*it);
    }
}

} // namespace

class AsyncExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function, so a pass still queued by one test does not run in the middle
    // of the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void yieldsTheCurrentValueThenOnePerChange()
    {
        Player player;
        player.setVolume(3);
        int evaluations = 0;
        auto stream = observationTrackingStream([&] {
            ++evaluations;
            return player.volume();
        });
        QCOMPARE(evaluations, 1);

        QList<int> values;
        auto first = collect(stream, values, 1);
        // The first value was buffered when the stream was made, so the task finishes without the
        // event loop.
        QVERIFY(first.isReady());
        QCOMPARE(values, QList<int> { 3 });

        player.setVolume(5);
        // Draining between the two changes gives each its own pass. Without it 5 and 8 would merge
        // into one evaluation that sees only 8.
        TestClock::drainPostedWork();
        player.setVolume(8);
        TestClock::drainPostedWork();
        QCOMPARE(evaluations, 3);

        QList<int> more;
        // The lambda is a coroutine whose captures live in the closure object, so it needs a name
        // that outlives the task.
        auto next = [&]() -> QCoro::Task<void> {
            // The generator is still suspended at the 3 it yielded earlier, so this begin()
            // resumes it and gives the buffered 5.
            auto it = co_await stream.begin();
            more.append(*it);
            co_await ++it;
            more.append(*it);
        };
        auto task = next();
        TestClock::drainPostedWork();
        QVERIFY(task.isReady());
        QCOMPARE(more, (QList<int> { 5, 8 }));
    }

    void twoChangesInOneTurnGiveOneValue()
    {
        QProperty<int> first(1);
        QProperty<int> second(10);
        auto stream = observationTrackingStream([&] { return first.value() + second.value(); });
        // The first change ends the tracking and queues a pass; the next two find nothing tracked.
        // That one pass reads 3 + 20 = 23, after the initial 1 + 10 = 11.
        first = 2;
        second = 20;
        first = 3;
        TestClock::drainPostedWork();

        QList<int> values;
        auto task = collect(stream, values, 2);
        QVERIFY(task.isReady());
        QCOMPARE(values, (QList<int> { 11, 23 }));
    }

    void waitsForTheNextChange()
    {
        QProperty<QString> title(u"Intro"_qs);
        auto stream = observationTrackingStream([&] { return title.value(); });
        QStringList values;
        auto consumer = [&]() -> QCoro::Task<void> {
            auto it = co_await stream.begin();
            values.append(*it);
            co_await ++it;
            values.append(*it);
        };
        auto task = consumer();
        TestClock::drainPostedWork();
        QCOMPARE(values, QStringList { u"Intro"_qs });
        // The buffer is empty after "Intro", so the consumer is suspended on the stream's waiter
        // until a pass fires it.
        QVERIFY(!task.isReady());

        title = u"Outro"_qs;
        TestClock::drainPostedWork();
        QVERIFY(task.isReady());
        QCOMPARE(values, (QStringList { u"Intro"_qs, u"Outro"_qs }));
    }

    void tracksWhatTheLatestEvaluationRead()
    {
        QProperty<bool> useA(true);
        QProperty<int> a(1);
        QProperty<int> b(100);
        int evaluations = 0;
        auto stream = observationTrackingStream([&] {
            ++evaluations;
            return useA.value() ? a.value() : b.value();
        });
        b = 200; // not read yet
        TestClock::drainPostedWork();
        QCOMPARE(evaluations, 1);
        // This pass reads `useA` and `b`, so from here on `b` is tracked and `a` is not.
        useA = false;
        TestClock::drainPostedWork();
        QCOMPARE(evaluations, 2);
        a = 2; // no longer read
        TestClock::drainPostedWork();
        QCOMPARE(evaluations, 2);
        b = 300;
        TestClock::drainPostedWork();
        QCOMPARE(evaluations, 3);
    }

    void droppingTheStreamEndsTheTracking()
    {
        QProperty<int> value(1);
        int evaluations = 0;
        {
            auto stream = observationTrackingStream([&] {
                ++evaluations;
                return value.value();
            });
        }
        // The generator held the only lasting reference to the stream state, so the tracking
        // binding went with it and this change queues no pass.
        value = 2;
        TestClock::drainPostedWork();
        QCOMPARE(evaluations, 1);
    }
};

TUNESTEAD_TEST(AsyncExtensionsTest)
#include "async_extensions_test.moc"
