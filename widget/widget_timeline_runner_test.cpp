/*
 * Drives the runner by hand through a clock and a record the tests own. No test waits for the real
 * timer: it moves the date, calls showEntryDue() or reload() as the timer or a file change would,
 * and then looks at the entry, the signal count and the wait that was set. The expected numbers
 * follow from the provider's timeline, in which a track turns stale 15 minutes after it was heard
 * and the entries then lie further and further apart.
 */
#include "testing/test_registry.h"
#include "widget/track_view_support.h"
#include "widget/widget_test_support.h"
#include "widget/widget_timeline_runner.h"

#include <QSignalSpy>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

/// A runner over a record the test holds.
struct RunnerFixture : HeldRecord
{
    // The base class is built first, so environment() already has its record and date here. It
    // shares both by pointer, so a record stored or a date set later reaches the runner.
    WidgetTimelineRunner runner { NowPlayingProvider(environment()) };

    /// Moves the date to the next entry and lets the timer's work run.
    void goToNextEntry()
    {
        const std::optional<QDateTime> next = runner.nextChange();
        // On failure QVERIFY returns from this helper only; the test that called it is marked as
        // failed but runs on.
        QVERIFY(next);
        date.set(*next);
        runner.showEntryDue();
    }

    QString label() const { return TrackViewSupport::detailText(runner.entry()); }
};

} // namespace

class WidgetTimelineRunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachEntryIsShownAtItsDateWithTheTimerSetForTheNext()
    {
        RunnerFixture fixture;
        // Heard 10 minutes ago, the track turns stale in another 5, which gives the first wait of
        // 300 seconds.
        fixture.storeHeardSecondsAgo(600);
        QSignalSpy changes(&fixture.runner, &WidgetTimelineRunner::entryChanged);
        const QDateTime start = fixture.date.now();

        fixture.runner.reload();
        // The first plan counts as a change, since the entry it shows differs from the blank one
        // the runner starts with.
        QCOMPARE(changes.size(), 1);
        QVERIFY(!fixture.runner.entry().isStale);
        QCOMPARE(fixture.label(), u"Discovery \u00B7 2001"_s);
        QCOMPARE(fixture.runner.scheduledWaitMs(), std::optional<int>(300 * 1000));

        fixture.goToNextEntry();
        QCOMPARE(fixture.date.now(), start.addSecs(300));
        QVERIFY(fixture.runner.entry().isStale);
        QCOMPARE(fixture.label(), u"Heard 15m ago"_s);
        QCOMPARE(changes.size(), 2);
        // Next entry 15 minutes on: exactly the longest wait.
        QCOMPARE(fixture.runner.scheduledWaitMs(), std::optional<int>(900 * 1000));

        fixture.goToNextEntry();
        QCOMPARE(fixture.label(), u"Heard 30m ago"_s);
        // 30 minutes to the next entry: the wait is split into steps of 15 minutes.
        QCOMPARE(fixture.runner.scheduledWaitMs(), std::optional<int>(900 * 1000));
    }

    void aTimerThatFiresBeforeTheNextEntryKeepsTheEntryAndWaitsOn()
    {
        RunnerFixture fixture;
        fixture.storeHeardSecondsAgo(3600);
        fixture.runner.reload();
        // The spy is made after the first reload(), so it counts only what the early call emits.
        QSignalSpy changes(&fixture.runner, &WidgetTimelineRunner::entryChanged);
        // The 15-minute entry is next; the timer fired early (a split wait, a clock moved).
        fixture.date.advance(600);
        fixture.runner.showEntryDue();
        QCOMPARE(changes.size(), 0);
        QCOMPARE(fixture.label(), u"Heard 1h ago"_s);
        // The next entry lies 900 seconds after the start and 600 have passed, so 300 remain.
        QCOMPARE(fixture.runner.scheduledWaitMs(), std::optional<int>(300 * 1000));
    }

    void theLabelKeepsAdvancingAfterTheLastEntry()
    {
        RunnerFixture fixture;
        fixture.storeHeardSecondsAgo(3600);
        fixture.runner.reload();
        QStringList labels { fixture.label() };
        // For a track heard an hour ago, the five entries lie 0 and 15 minutes, 45 minutes, 2
        // hours and 4 hours after the start. Nine steps pass the end of a timeline twice, at "5h"
        // and at "9h", and each time the last entry becomes the first of a new timeline with the
        // same gaps.
        for (int step = 0; step < 9; ++step) {
            fixture.goToNextEntry();
            labels.append(fixture.label());
        }
        // Beyond the fifth entry the timeline is planned again from its last moment.
        QCOMPARE(labels,
            (QStringList { u"Heard 1h ago"_s, u"Heard 1h 15m ago"_s, u"Heard 1h 45m ago"_s, u"Heard 3h ago"_s,
                u"Heard 5h ago"_s, u"Heard 5h 15m ago"_s, u"Heard 5h 45m ago"_s, u"Heard 7h ago"_s, u"Heard 9h ago"_s,
                u"Heard 9h 15m ago"_s }));
        QVERIFY(fixture.runner.scheduledWaitMs());
    }

    void anEmptyTimelineSetsNoTimer()
    {
        RunnerFixture fixture;
        fixture.runner.reload();
        QVERIFY(fixture.runner.entry().isEmpty);
        QVERIFY(!fixture.runner.nextChange());
        QVERIFY(!fixture.runner.scheduledWaitMs());
    }

    void aRecognitionFarAheadWaitsInSteps()
    {
        RunnerFixture fixture;
        // Negative seconds ago put the recognition after the test's date. In milliseconds 400 days
        // are 34,560,000,000, far more than an int holds, so the wait must be limited before it is
        // narrowed.
        fixture.storeHeardSecondsAgo(-qint64(400) * 24 * 3600);
        fixture.runner.reload();
        QVERIFY(!fixture.runner.entry().isStale);
        // 400 days ahead is waited out 15 minutes at a time.
        QCOMPARE(fixture.runner.scheduledWaitMs(), std::optional<int>(900 * 1000));
    }

    void reloadingAnUnchangedRecordKeepsTheTimeline()
    {
        RunnerFixture fixture;
        fixture.storeHeardSecondsAgo(600);
        fixture.runner.reload();
        // This has to be a copy: timeline() returns a reference to the runner's own member, which
        // would later be compared with itself.
        const NowPlayingTimeline planned = fixture.runner.timeline();
        QSignalSpy changes(&fixture.runner, &WidgetTimelineRunner::entryChanged);
        // The date moves so that a new plan would be made from another moment; the equal timelines
        // below then show that none was made.
        fixture.date.advance(60);
        fixture.runner.reload();
        QCOMPARE(fixture.runner.timeline(), planned);
        QCOMPARE(changes.size(), 0);
    }

    void aChangedOrRemovedRecordIsShownAtOnce()
    {
        RunnerFixture fixture;
        fixture.storeHeardSecondsAgo(3600, u"Older"_s);
        fixture.runner.reload();
        QSignalSpy changes(&fixture.runner, &WidgetTimelineRunner::entryChanged);

        // Storing alone tells the runner nothing; it looks at the record again when reload() is
        // called.
        fixture.storeHeardSecondsAgo(10, u"Newer"_s);
        fixture.runner.reload();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(fixture.runner.entry().title, u"Newer"_s);
        QVERIFY(!fixture.runner.entry().isStale);

        fixture.clear();
        fixture.runner.reload();
        QCOMPARE(changes.size(), 2);
        QVERIFY(fixture.runner.entry().isEmpty);
        QVERIFY(!fixture.runner.scheduledWaitMs());
    }

    void theEntryShownAtAMoment_data()
    {
        QTest::addColumn<qint64>("at");
        QTest::addColumn<int>("index");
        QTest::newRow("before the first entry (a clock set back)") << qint64(-60) << 0;
        QTest::newRow("at the first") << qint64(0) << 0;
        // One second short of the entry at 15 minutes, which is 900 seconds on; the next row is
        // exactly on it and already counts as come.
        QTest::newRow("between the first two") << qint64(899) << 0;
        QTest::newRow("at the second") << qint64(900) << 1;
        // The fifth entry is due 4 hours on, at 14400 seconds. The lookup only searches the
        // timeline it is given, so it stays on index 4 and plans nothing.
        QTest::newRow("after the last") << qint64(99999) << 4;
    }
    void theEntryShownAtAMoment()
    {
        QFETCH(qint64, at);
        QFETCH(int, index);
        const QDateTime now = utc(2024, 5, 1, 12);
        // Built straight from the provider's static function, as the lookup needs neither a runner
        // nor a timer.
        const NowPlayingTimeline timeline
            = NowPlayingProvider::timeline(fullRecord(now.addSecs(-3600)), now, NowPlayingEntry::makeEmpty(now));
        QCOMPARE(WidgetTimelineRunner::entryIndexAt(timeline, now.addSecs(at)), index);
    }
};

TUNESTEAD_TEST(WidgetTimelineRunnerTest)
#include "widget_timeline_runner_test.moc"
