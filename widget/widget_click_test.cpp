// A click on the widget, in this process, reaches the built application running in a process of
// its own: the link goes through the launch of `tunestead`, which hands it to the running one.
#include "testing/application_instance.h"
#include "testing/test_registry.h"
#include "widget/desktop_widget_window.h"
#include "widget/now_playing_provider.h"
#include "widget/shared_widget_data_reader.h"
#include "widget/widget_test_support.h"

#include <QDir>
#include <QProcess>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {
constexpr int kStartTimeoutMs = 20000;
}

class WidgetClickTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aClickHandsTheDeepLinkToTheRunningApplication()
    {
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        // A click action, so the link reaches the track store and is answered in the log.
        instance.writeSettings("[General]\nwidgetClickAction=lastfm\nhasSeenWelcomeWindow=true\n");
        ApplicationProcess application;
        QVERIFY(instance.startListening(application, { u"--hidden"_s }, kStartTimeoutMs));

        // The widget reads the record from the application's data folder, as it would.
        const QString suite = QDir(instance.dataFolder()).filePath(u"group." TUNESTEAD_BUNDLE_ID ".json"_s);
        TestDate date;
        QVERIFY(storeRecord(suite, fullRecord(date.now())));
        auto reader = std::make_shared<SharedWidgetDataReader>(suite);
        const NowPlayingProvider provider({ [reader] { return reader->load(); }, date.generator() });
        DesktopWidgetWindow window(
            WidgetFamily::systemMedium, WidgetLinkOpener::launching(instance.program(), instance.environment()));
        window.setEntry(provider.currentEntry());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(200, 80));

        QTRY_VERIFY_WITH_TIMEOUT(
            application.readLog().contains(u"Track not found for ID: 6F1C2A3B-0000-4000-8000-00000000ABCD"_s),
            kStartTimeoutMs);
        QVERIFY(application.readLog().contains(u"A later launch handed over a link to"_s));
        QCOMPARE(application.state(), QProcess::Running);
        stopProcess(application);
    }
};

TUNESTEAD_TEST(WidgetClickTest)
#include "widget_click_test.moc"
