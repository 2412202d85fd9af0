/*
 * Runs the accessibility check on the real window for each supported family in three states:
 * recently heard, heard longer ago, and empty. The data function supplies the family and an age in
 * seconds, and the test builds the entry from them against a fixed time. The window roles are
 * installed before the first row and removed after the last.
 */
#include "basics/view_extensions/window_roles.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"
#include "widget/desktop_widget_window.h"
#include "widget/now_playing_provider.h"
#include "widget/widget_test_support.h"

#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

// The widget's window in each size and state reads to a screen reader as it is shown: a window
// named "Now Playing", nothing unnamed, no symbol spoken.
class WidgetAccessibilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // As the widget program does at its start.
    void initTestCase() { installWindowRoles(); }
    void cleanupTestCase() { removeWindowRoles(); }

    void everySizeAndStateReadsAsShown_data()
    {
        QTest::addColumn<WidgetFamily>("family");
        // Seconds since the recognition; a negative value asks for the empty entry.
        QTest::addColumn<qint64>("heardAgo");
        for (const WidgetFamily family : NowPlayingWidget::supportedFamilies()) {
            const QByteArray name = NowPlayingWidget::familyName(family).toUtf8();
            QTest::addRow("%s", name.constData()) << family << qint64(120);
            QTest::addRow("%s, stale", name.constData()) << family << qint64(3900);
            QTest::addRow("%s, empty", name.constData()) << family << qint64(-1);
        }
    }

    void everySizeAndStateReadsAsShown()
    {
        QFETCH(WidgetFamily, family);
        QFETCH(qint64, heardAgo);
        const QDateTime now = utc(2024, 5, 1, 12);
        // For the empty rows this record is dated one second after now, but it goes unused.
        const NowPlayingWidgetData record = fullRecord(now.addSecs(-heardAgo));
        DesktopWidgetWindow window(family, {});
        // The provider's own rule decides staleness, so the "stale" rows depend on 3900 seconds
        // lying beyond its limit and the plain rows on 120 lying within it.
        window.setEntry(heardAgo < 0 ? NowPlayingEntry::makeEmpty(now)
                                     : NowPlayingEntry::fromRecord(record, now,
                                           NowPlayingProvider::isStale(record.recognizedAt, now)));
        window.show();
        // The check runs on a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TUNESTEAD_VERIFY_ACCESSIBLE(&window);
    }
};

TUNESTEAD_TEST(WidgetAccessibilityTest)
#include "widget_accessibility_test.moc"
