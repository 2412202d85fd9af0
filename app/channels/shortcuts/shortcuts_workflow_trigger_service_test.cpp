/*
 * Drives the trigger service on a test clock and checks which workflows run, at which second, with
 * what log lines and notifications. Each test stores workflow names in in-memory settings, builds
 * a service through service(), sends toggles or forgets and moves the clock by hand. The runner is
 * wrapped so that each run is stamped with the clock's time before it is passed to the recording
 * runner. init() and cleanup() keep timers and recorded runs from leaking from one test into the
 * next.
 */
#include "app/channels/exportable_track.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/shortcuts/shortcuts_channel.h"
#include "app/channels/shortcuts/shortcuts_test_support.h"
#include "app/channels/shortcuts/shortcuts_workflow_trigger_service.h"
#include "kit/async/spawn.h"
#include "kit/settings/settings.h"
#include "testing/system_log_capture.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Has to equal the category the service builds from the bundle ID and its suffix; otherwise the
// log captures would look for the wrong lines.
const QByteArray kTriggerCategory = "org.tunestead.Tunestead.ShortcutsWorkflowTriggerService";

/// A toggle at a second of the test clock: like (true) or unlike.
struct Toggle
{
    int atSecond = 0;
    bool isLiked = true;
};

/// A workflow run at a second of the test clock.
struct TimedRun
{
    int atSecond = 0;
    QString workflow;
    bool operator==(const TimedRun &) const = default;
};

// Qt Test finds this through the argument's type and prints a differing run as, say, "5s On like".
// It frees the text with delete[], hence qstrdup.
char *toString(const TimedRun &run)
{
    return qstrdup((QString::number(run.atSecond) + u"s "_s + run.workflow).toUtf8().constData());
}

// The fixed date and the listen ID derived from the track ID make two calls for one track return
// the same listen.
TrackWithContext listenOf(const QString &trackID)
{
    TrackWithContext context;
    context.track.id = QUuid::fromString(trackID);
    context.track.artist = u"Sigur Rós"_s;
    context.track.title = u"Hoppípolla"_s;
    context.listen.id = QUuid::createUuidV5(context.track.id, QStringLiteral("listen"));
    context.listen.trackID = context.track.id;
    context.listen.recognizedAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    return context;
}

const QString kTrack = u"{11111111-0000-0000-0000-000000000001}"_s;
const QString kOtherTrack = u"{11111111-0000-0000-0000-000000000002}"_s;

} // namespace

// These macros must stand outside any namespace, so they follow the end of the unnamed one.
Q_DECLARE_METATYPE(QList<Toggle>)
Q_DECLARE_METATYPE(QList<TimedRun>)


class ShortcutsWorkflowTriggerServiceTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<TestClock> m_clock;
    // The service gets only a raw pointer to these settings, so they have to outlive it.
    std::unique_ptr<Settings> m_settings;
    RecordingRunner m_runner;
    QList<TimedRun> m_timedRuns;
    QStringList m_notifications;
    // Passed to activeTypes while service() builds the environment, so a test sets it before that
    // call.
    bool m_typesFail = false;

    // Leaves toggleDelay out, so the tests run with the default of 5 seconds. The lambdas capture
    // the fixture, which must therefore outlive any run still under way.
    std::shared_ptr<ShortcutsWorkflowTriggerService> service()
    {
        ShortcutsRunnerClient recording = m_runner.client();
        ShortcutsRunnerClient timed { .run = [this, recording](QString name, QString json, CancellationToken token) {
            // Noted before the run is passed on, so a failing run is listed too. The cast drops
            // fractions: 4999 ms would count as second 4.
            m_timedRuns.append({ int(std::chrono::duration_cast<std::chrono::seconds>(m_clock->now()).count()), name });
            return recording.run(std::move(name), std::move(json), std::move(token));
        } };
        return std::make_shared<ShortcutsWorkflowTriggerService>(ShortcutsWorkflowTriggerService::Environment {
            .activeEnrichmentChannelTypes = activeTypes({ ChannelType::lastfm }, m_typesFail),
            .clock = m_clock,
            .shortcutsRunner = timed,
            .settings = m_settings.get(),
            .postUserNotification = [this](QString title, QString body) -> QCoro::Task<void> {
                m_notifications.append(title + u" | "_s + body);
                co_return;
            },
        });
    }

    // Writes all three settings on each call; an argument left out or empty stores an empty name,
    // which the service treats as unset.
    void setWorkflows(const QString &like, const QString &unlike, const QString &forget = {})
    {
        m_settings->setValue(LegacyChannelSettings::shortcutsOnLikeWorkflow(), like);
        m_settings->setValue(LegacyChannelSettings::shortcutsOnUnlikeWorkflow(), unlike);
        m_settings->setValue(LegacyChannelSettings::shortcutsOnForgetWorkflow(), forget);
    }

    /// Advances the clock a second at a time to `second`.
    void runUntil(int second)
    {
        // Small steps let a run be stamped with its own second and not with the target of one long
        // jump. A second already reached changes nothing.
        while (m_clock->now() < std::chrono::seconds(second))
            m_clock->advance(1s);
    }

private Q_SLOTS:
    // Qt Test calls this before each test and each data row on the same object, so everything a
    // test may have changed is set anew.
    void init()
    {
        m_clock = std::make_shared<TestClock>();
        m_settings = Settings::createInMemory();
        m_runner = RecordingRunner();
        m_timedRuns.clear();
        m_notifications.clear();
        m_typesFail = false;
    }

    void cleanup()
    {
        // The clock goes first: a timer left sleeping ends only when the clock moves, and waiting
        // for the spawned tasks before that could not finish.
        m_clock->run();
        TestClock::drainPostedWork();
        waitForTask(waitUntilIdle());
    }

    // Each row gives toggles of one track and the expected runs. A run falls 5 seconds after the
    // toggle that caused it.
    void togglesAreDebouncedPerTrack_data()
    {
        QTest::addColumn<QList<Toggle>>("toggles");
        QTest::addColumn<bool>("likeWorkflowSet");
        QTest::addColumn<QList<TimedRun>>("runs");
        const QString like = u"On like"_s;
        const QString unlike = u"On unlike"_s;
        QTest::newRow("like") << QList<Toggle> { { 0, true } } << true << QList<TimedRun> { { 5, like } };
        QTest::newRow("like, unlike") << QList<Toggle> { { 0, true }, { 2, false } } << true << QList<TimedRun>();
        // The unlike at 2 s clears the pending like, so the like at 4 s starts afresh and runs at
        // 4 + 5 = 9 s.
        QTest::newRow("like, unlike, like")
            << QList<Toggle> { { 0, true }, { 2, false }, { 4, true } } << true << QList<TimedRun> { { 9, like } };
        // An equal toggle is no taking back: it restarts the delay, and the one run comes at 2 + 5
        // = 7 s.
        QTest::newRow("like, like") << QList<Toggle> { { 0, true }, { 2, true } } << true
                                    << QList<TimedRun> { { 7, like } };
        QTest::newRow("like without workflow") << QList<Toggle> { { 0, true } } << false << QList<TimedRun>();
        // The like without a workflow leaves nothing pending, so the unlike at 2 s is not
        // cancelled against it.
        QTest::newRow("like without workflow, unlike")
            << QList<Toggle> { { 0, true }, { 2, false } } << false << QList<TimedRun> { { 7, unlike } };
        // The like ran at 5 s and is no longer pending at 6 s, so the unlike gets its own run at
        // 11 s.
        QTest::newRow("like, unlike later") << QList<Toggle> { { 0, true }, { 6, false } } << true
                                            << QList<TimedRun> { { 5, like }, { 11, unlike } };
    }

    void togglesAreDebouncedPerTrack()
    {
        QFETCH(QList<Toggle>, toggles);
        QFETCH(bool, likeWorkflowSet);
        QFETCH(QList<TimedRun>, runs);
        // A single space, not an empty name, stands for the unset workflow, which also covers the
        // white space rule.
        setWorkflows(likeWorkflowSet ? u"On like"_s : u" "_s, u"On unlike"_s);
        const auto triggers = service();
        const TrackWithContext listen = listenOf(kTrack);
        for (const Toggle &toggle : toggles) {
            runUntil(toggle.atSecond);
            triggers->scheduleToggleTrigger(listen, toggle.isLiked);
        }
        runUntil(30);
        QCOMPARE(m_timedRuns, runs);
        // Both hashes must be empty at the end, also after toggles that cancelled each other or
        // had no workflow.
        QCOMPARE(triggers->pendingToggleState(listen.track.id), std::nullopt);
        QCOMPARE(triggers->pendingToggleCount(), 0);
    }

    void theLikeWorkflowRunsNotBeforeFiveSeconds()
    {
        setWorkflows(u"On like"_s, {});
        const auto triggers = service();
        const TrackWithContext listen = listenOf(kTrack);
        SystemLogCapture log(kTriggerCategory);
        triggers->scheduleToggleTrigger(listen, true);
        QCOMPARE(triggers->pendingToggleState(listen.track.id), std::optional(true));
        // Stops one millisecond short of the delay, so the next step proves the exact boundary.
        m_clock->advance(4999ms);
        QVERIFY(m_runner.runs->isEmpty());
        m_clock->advance(1ms);
        QCOMPARE(m_runner.runs->size(), 1);
        QCOMPARE(m_runner.runs->first().json,
            ShortcutsChannel::encodeTrackJSON(ExportableTrack::from(listen, { ChannelType::lastfm })));
        const QString prefix = u"[11111111-0000-0000-0000-000000000001] "_s;
        QCOMPARE(log.texts(),
            (QStringList { u"info: "_s + prefix + u"Triggering on-like workflow 'On like'"_s,
                u"info: "_s + prefix + u"On-like workflow completed"_s }));
    }

    // The second like must not restart the first track's timer: likes at 0 s and 2 s run at 5 s
    // and 7 s.
    void likesOfTwoTracksEachRunAfterTheirOwnDelay()
    {
        setWorkflows(u"On like"_s, {});
        const auto triggers = service();
        triggers->scheduleToggleTrigger(listenOf(kTrack), true);
        runUntil(2);
        triggers->scheduleToggleTrigger(listenOf(kOtherTrack), true);
        runUntil(30);
        QCOMPARE(m_timedRuns, (QList<TimedRun> { { 5, u"On like"_s }, { 7, u"On like"_s } }));
    }

    void aForgetWithoutWorkflowDoesNothing_data()
    {
        QTest::addColumn<QString>("forget");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces") << u"   "_s;
    }

    void aForgetWithoutWorkflowDoesNothing()
    {
        QFETCH(QString, forget);
        setWorkflows({}, {}, forget);
        SystemLogCapture log(kTriggerCategory);
        // The temporary service lives until the end of this statement, and so until the forget has
        // ended.
        waitForTask(service()->trackForgotten(listenOf(kTrack)));
        QVERIFY(m_runner.runs->isEmpty());
        QVERIFY(log.texts().isEmpty());
    }

    // Also checks that a workflow name with spaces around it reaches the runner unchanged.
    void aForgetRunsAtOnceBesideAPendingLike()
    {
        setWorkflows(u"On like"_s, {}, u" On forget "_s);
        const auto triggers = service();
        const TrackWithContext listen = listenOf(kTrack);
        triggers->scheduleToggleTrigger(listen, true);
        runUntil(1);
        waitForTask(triggers->trackForgotten(listen));
        QCOMPARE(m_timedRuns, (QList<TimedRun> { { 1, u" On forget "_s } }));
        runUntil(30);
        QCOMPARE(m_timedRuns, (QList<TimedRun> { { 1, u" On forget "_s }, { 5, u"On like"_s } }));
    }

    // The unlikes at 0 s and 10 s run at 5 s and 15 s. Both fail and both notify, so the service
    // must not remember that it has already told the user.
    void aMissingWorkflowIsToldToTheUserEachTime()
    {
        setWorkflows({}, u"Gone"_s);
        *m_runner.failure = ShortcutsError(ShortcutsError::Kind::workflowNotFound, u"Gone"_s);
        const auto triggers = service();
        SystemLogCapture log(kTriggerCategory);
        triggers->scheduleToggleTrigger(listenOf(kTrack), false);
        runUntil(10);
        triggers->scheduleToggleTrigger(listenOf(kTrack), false);
        runUntil(20);
        const QString notification = u"Workflow Not Found | The workflow 'Gone' could not be found. Check your "
                                     u"Workflows channel settings."_s;
        QCOMPARE(m_notifications, (QStringList { notification, notification }));
        QVERIFY(log.texts().contains(u"error: [11111111-0000-0000-0000-000000000001] Workflow 'Gone' not found"_s));
    }

    // The first row fails while the enrichment types are fetched, the second in the runner; both
    // must reach the log with their own reason.
    void otherFailuresAreOnlyLogged_data()
    {
        QTest::addColumn<bool>("typesFail");
        QTest::addColumn<QString>("reason");
        QTest::newRow("enrichment types") << true << u"database is locked"_s;
        QTest::newRow("run") << false << u"Workflow execution failed: exit 3"_s;
    }

    void otherFailuresAreOnlyLogged()
    {
        QFETCH(bool, typesFail);
        QFETCH(QString, reason);
        m_typesFail = typesFail;
        if (!typesFail)
            *m_runner.failure = ShortcutsError(ShortcutsError::Kind::executionFailed, u"exit 3"_s);
        setWorkflows({}, {}, u"On forget"_s);
        SystemLogCapture log(kTriggerCategory);
        waitForTask(service()->trackForgotten(listenOf(kTrack)));
        QVERIFY(m_notifications.isEmpty());
        QCOMPARE(log.texts().last(), u"error: [11111111-0000-0000-0000-000000000001] On-forget workflow failed: "_s + reason);
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in a source file.
TUNESTEAD_TEST(ShortcutsWorkflowTriggerServiceTest)
#include "shortcuts_workflow_trigger_service_test.moc"
