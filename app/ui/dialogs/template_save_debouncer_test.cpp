/*
 * Drives the debouncer on a test clock that moves only when a test advances it, so each pause and
 * save ends at an exact moment. SlowStore supplies the clock and the save function and records
 * which texts were started and which were finished; the tests compare these two lists after each
 * step.
 */
#include "app/ui/dialogs/template_save_debouncer.h"
#include "kit/async/spawn.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using namespace std::chrono_literals;

namespace {

/// A store whose every save takes `saveTime` on the test clock, logging starts and ends.
struct SlowStore
{
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    Duration saveTime = 0ms;
    QStringList started;
    QStringList finished;
    bool failNext = false;

    // The returned function captures this, so the store must outlive the debouncer. The tests
    // declare the store first for that reason, as the debouncer's destructor may still save.
    TemplateSaveDebouncer::Save save()
    {
        return [this](QString text) -> QCoro::Task<void> {
            started.append(text);
            if (saveTime > 0ms)
                co_await clock->sleep(saveTime);
            if (failNext) {
                // Cleared before the throw, so just one save fails. That text then stands in
                // started but not in finished.
                failNext = false;
                throw std::runtime_error("disk full");
            }
            finished.append(text);
        };
    }
};

} // namespace

class TemplateSaveDebouncerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneSavePerPauseWithTheLatestText()
    {
        SlowStore store;
        TemplateSaveDebouncer debouncer(store.clock, store.save());
        debouncer.edited(u"H"_qs);
        store.clock->advance(300ms);
        debouncer.edited(u"He"_qs);
        store.clock->advance(300ms);
        debouncer.edited(u"Hey"_qs);
        // The edits came at 0, 300 and 600 ms, so the last pause ends at 1100. This step reaches
        // 1099, where nothing may have been saved yet.
        store.clock->advance(499ms);
        QVERIFY(store.started.isEmpty());
        QVERIFY(debouncer.hasPendingText());
        store.clock->advance(1ms);
        QCOMPARE(store.finished, QStringList { u"Hey"_qs });
        QVERIFY(!debouncer.hasPendingText());

        // A later pause saves again.
        debouncer.edited(u"Hey!"_qs);
        store.clock->advance(TemplateSaveDebouncer::defaultPause);
        QCOMPARE(store.finished, (QStringList { u"Hey"_qs, u"Hey!"_qs }));
    }

    void editsDuringASaveAreSavedAfterItInOrder()
    {
        SlowStore store;
        store.saveTime = 2s;
        TemplateSaveDebouncer debouncer(store.clock, store.save());
        debouncer.edited(u"one"_qs);
        store.clock->advance(500ms);
        QCOMPARE(store.started, QStringList { u"one"_qs });
        QVERIFY(debouncer.isSaving());

        // Two pauses pass while "one" is still being stored: only the latest follows, after it.
        debouncer.edited(u"two"_qs);
        store.clock->advance(500ms);
        debouncer.edited(u"three"_qs);
        store.clock->advance(500ms);
        QCOMPARE(store.started, QStringList { u"one"_qs });
        // "one" started at 500 ms and takes 2 s. The clock now reaches 2500, where it finishes and
        // the same loop goes straight on to "three", with no further pause.
        store.clock->advance(1s);
        QCOMPARE(store.finished, QStringList { u"one"_qs });
        QCOMPARE(store.started, (QStringList { u"one"_qs, u"three"_qs }));
        store.clock->advance(2s);
        QCOMPARE(store.finished, (QStringList { u"one"_qs, u"three"_qs }));
        QVERIFY(!debouncer.isSaving());
    }

    void aFailedSaveDoesNotStopTheNext()
    {
        SlowStore store;
        store.failNext = true;
        TemplateSaveDebouncer debouncer(store.clock, store.save());
        debouncer.edited(u"lost"_qs);
        store.clock->advance(500ms);
        debouncer.edited(u"kept"_qs);
        store.clock->advance(500ms);
        // A second start also shows that the failure did not leave the debouncer marked as saving,
        // which would have held back "kept".
        QCOMPARE(store.started, (QStringList { u"lost"_qs, u"kept"_qs }));
        QCOMPARE(store.finished, QStringList { u"kept"_qs });
    }

    void aWaitingTextIsSavedOnFlushAndWhenTheDebouncerGoes()
    {
        SlowStore store;
        {
            TemplateSaveDebouncer debouncer(store.clock, store.save());
            debouncer.edited(u"draft"_qs);
            debouncer.flush();
            QCOMPARE(store.finished, QStringList { u"draft"_qs });
            // The clock does not move before the scope ends, so only the destructor's flush can
            // save this text.
            debouncer.edited(u"last words"_qs);
        }
        QCOMPARE(store.finished, (QStringList { u"draft"_qs, u"last words"_qs }));
        // The cancelled pause saves nothing more.
        store.clock->advance(1s);
        QCOMPARE(store.started.size(), 2);
        testing::waitForTask(waitUntilIdle());
    }

    void nothingIsSavedWithoutAnEdit()
    {
        SlowStore store;
        {
            TemplateSaveDebouncer debouncer(store.clock, store.save());
            // Neither this flush nor the one in the destructor has a waiting text, so no save may
            // start, not even one with an empty text.
            debouncer.flush();
        }
        store.clock->advance(1s);
        QVERIFY(store.started.isEmpty());
    }
};

TUNESTEAD_TEST(TemplateSaveDebouncerTest)
#include "template_save_debouncer_test.moc"
