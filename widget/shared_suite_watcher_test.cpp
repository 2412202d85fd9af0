// The widget over a real suite file, a real watcher and its real window: what the application
// writes shows up within a second.
#include "testing/test_registry.h"
#include "widget/desktop_widget_window.h"
#include "widget/shared_suite_watcher.h"
#include "widget/shared_widget_data_reader.h"
#include "widget/widget_test_support.h"
#include "widget/widget_timeline_runner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// A redraw must follow a rewrite within this time.
constexpr int kRedrawWithinMs = 1000;

/// The program's parts as main() wires them, over a suite in a temporary folder.
struct WatchedWidget
{
    // The members build on one another in this order: the path needs the folder, the reader needs
    // the path, and the runner needs the reader and the date. Reordering them would use a member
    // before it is constructed.
    QTemporaryDir folder;
    QString path = folder.filePath(u"group.org.tunestead.Tunestead.json"_s);
    TestDate date;
    std::shared_ptr<SharedWidgetDataReader> reader = std::make_shared<SharedWidgetDataReader>(path);
    // The lambda holds its own shared pointer to the reader, so each reload asks the same reader,
    // with its memory of a reported missing suite.
    WidgetTimelineRunner runner { NowPlayingProvider(
        { [reader = reader] { return reader->load(); }, date.generator() }) };
    // Left null until start(), so that a test decides first whether a suite file exists when the
    // watch begins.
    std::unique_ptr<SharedSuiteWatcher> watcher;
    DesktopWidgetWindow window { WidgetFamily::systemSmall, {} };

    // Both connections are made before the first reload, so the entry it yields reaches the
    // window. Later changes take the same path: suiteChanged() to reload() to entryChanged() to
    // setEntry().
    void start()
    {
        watcher = std::make_unique<SharedSuiteWatcher>(path);
        QObject::connect(&runner, &WidgetTimelineRunner::entryChanged, &window, &DesktopWidgetWindow::setEntry);
        QObject::connect(watcher.get(), &SharedSuiteWatcher::suiteChanged, &runner, &WidgetTimelineRunner::reload);
        runner.reload();
        window.show();
    }

    QString shownTitle() const { return window.view().entry().title; }
    bool showsEmptyState() const { return window.view().entry().isEmpty; }
};

} // namespace

class SharedSuiteWatcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyAtomicRewriteRedrawsWithinASecond()
    {
        WatchedWidget widget;
        // Stored before start(), so the first reload finds it and the title can be compared at
        // once, without waiting.
        QVERIFY(storeRecord(widget.path, fullRecord(widget.date.now(), u"First"_s)));
        widget.start();
        QCOMPARE(widget.shownTitle(), u"First"_s);

        // Each rewrite replaces the file by a rename; the watch must follow every one.
        for (const QString &title : { u"Second"_s, u"Third"_s, u"Fourth"_s }) {
            QVERIFY(storeRecord(widget.path, fullRecord(widget.date.now(), title)));
            // Waiting here before the next write keeps the rewrites apart. Written back to back
            // they could arrive as one signal, and only the last title would show.
            QTRY_COMPARE_WITH_TIMEOUT(widget.shownTitle(), title, kRedrawWithinMs);
            QVERIFY(widget.watcher->isWatching());
        }
    }

    void aFileWrittenInPlaceRedraws()
    {
        WatchedWidget widget;
        QVERIFY(storeRecord(widget.path, fullRecord(widget.date.now(), u"First"_s)));
        widget.start();
        QFile file(widget.path);
        // Opening with Truncate keeps the same file instead of renaming a new one over it. A
        // reload may catch it half written, so the test waits for the final title.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"nowPlayingWidgetData": )" + fullRecord(widget.date.now(), u"Rewritten"_s).toJson() + '}');
        file.close();
        QTRY_COMPARE_WITH_TIMEOUT(widget.shownTitle(), u"Rewritten"_s, kRedrawWithinMs);
    }

    void aSuiteThatAppearsLaterIsShownAndOneThatGoesEmptiesTheWidget()
    {
        WatchedWidget widget;
        widget.start();
        // With no suite file yet, only the folder can be watched, and the arrival below must be
        // noticed through it.
        QVERIFY(widget.showsEmptyState());

        QVERIFY(storeRecord(widget.path, fullRecord(widget.date.now(), u"Arrived"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(widget.shownTitle(), u"Arrived"_s, kRedrawWithinMs);

        QVERIFY(QFile::remove(widget.path));
        QTRY_VERIFY_WITH_TIMEOUT(widget.showsEmptyState(), kRedrawWithinMs);

        // Storing once more after the removal proves that losing the file did not end the
        // watching.
        QVERIFY(storeRecord(widget.path, fullRecord(widget.date.now(), u"Back"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(widget.shownTitle(), u"Back"_s, kRedrawWithinMs);
    }

    void aRecordThatStopsDecodingShowsTheEmptyState()
    {
        WatchedWidget widget;
        QVERIFY(storeRecord(widget.path, fullRecord(widget.date.now(), u"First"_s)));
        widget.start();
        // The suite remains a readable file but holds a plain string under the record's key, so
        // the decoding fails and the old title must not stay on screen.
        QVERIFY(SharedSuite(widget.path).setValue(NowPlayingWidgetData::storageKey(), u"broken"_s));
        QTRY_VERIFY_WITH_TIMEOUT(widget.showsEmptyState(), kRedrawWithinMs);
    }
};

TUNESTEAD_TEST(SharedSuiteWatcherTest)
#include "shared_suite_watcher_test.moc"
