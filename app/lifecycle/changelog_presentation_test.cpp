/*
 * Checks changelog loading, the reuse of the single window and the Dock icon's delayed update. The
 * window is shared across the process, so every test starts and ends with it reset. Time comes
 * from a TestClock that moves only when a test advances it, which lets the delay be checked to the
 * millisecond without waiting.
 */
#include "app/lifecycle/changelog_presentation.h"
#include "basics/app_details/app_details.h"
#include "basics/desktop_ui/dock_icon.h"
#include "basics/error_tracking/error_handler.h"
#include "testing/test_registry.h"

#include <QWidget>

#include "basics/desktop_ui/changelog_window.h"
#include "basics/desktop_ui/changelog_window_error.h"

#include <QTest>

using namespace tunestead;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Keeps each reported error as a label and its metadata, so tests can compare both. Errors of
// other types are labelled with their what() text.
class RecordingErrorHandler : public ErrorHandler
{
public:
    void handle(const std::exception &error, const QVariantMap &metadata) const override
    {
        const bool isFileMissing = dynamic_cast<const ChangelogWindowError *>(&error) != nullptr;
        reports << std::make_pair(isFileMissing ? u"fileMissing"_s : QString::fromUtf8(error.what()), metadata);
    }
    // Mutable because handle() is const in the interface, yet has to append.
    mutable QList<std::pair<QString, QVariantMap>> reports;
};

} // namespace

class ChangelogPresentationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without this reset, buildChangelogWindow() would return a window left by an earlier test and
    // skip loading altogether.
    void init() { ChangelogWindow::setShared(nullptr); }
    void cleanup() { ChangelogWindow::setShared(nullptr); }

    void theChangelogComesFromTheResources()
    {
        RecordingErrorHandler errors;
        const QString text = ChangelogPresentation::loadChangelogText(errors);
        QVERIFY(text.startsWith(u"# What's New"));
        QVERIFY(errors.reports.isEmpty());
    }

    void aMissingChangelogIsReportedAndShownAsAnError()
    {
        RecordingErrorHandler errors;
        auto clock = std::make_shared<TestClock>();
        const auto window = ChangelogPresentation::buildChangelogWindow(
            clock, [] { return false; }, errors, u":/tunestead/missing.md"_s);
        QCOMPARE(window->mdContent, u"ERROR: Changelog data not found!"_s);
        QCOMPARE(errors.reports.size(), 1);
        QCOMPARE(errors.reports[0].first, u"fileMissing"_s);
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma inside the braces.
        QCOMPARE(errors.reports[0].second, (QVariantMap { { u"filename"_s, u"Changelog-Beta"_s } }));
    }

    void theWindowIsBuiltOnce()
    {
        RecordingErrorHandler errors;
        auto clock = std::make_shared<TestClock>();
        const auto first = ChangelogPresentation::buildChangelogWindow(
            clock, [] { return false; }, errors);
        QCOMPARE(first->changelogChecksum, u"fa4d43a7"_s);
        QCOMPARE(first->appName, AppDetails::name());
        QCOMPARE(first->releaseNotesLink, std::optional<QUrl>(ChangelogPresentation::releaseNotesLink()));
        QVERIFY(first->onWindowWillClose);
        // Clearing the callback leaves a mark: if the second call set up the window again, the
        // callback would be back.
        first->onWindowWillClose = nullptr;
        // The missing path is deliberate. Had this call loaded it, the handler would have recorded
        // an error and the last check would fail.
        const auto second = ChangelogPresentation::buildChangelogWindow(
            clock, [] { return true; }, errors, u":/tunestead/missing.md"_s);
        QCOMPARE(second, first);
        QVERIFY(!second->onWindowWillClose);
        QVERIFY(errors.reports.isEmpty());
    }

    void closingKeepsTheDockIconInStep_data()
    {
        QTest::addColumn<bool>("otherWindowVisible");
        QTest::newRow("no other window: the Dock icon goes") << false;
        QTest::newRow("the main window is open: it stays") << true;
    }

    void closingKeepsTheDockIconInStep()
    {
        QFETCH(bool, otherWindowVisible);
        RecordingErrorHandler errors;
        auto clock = std::make_shared<TestClock>();
        const auto window = ChangelogPresentation::buildChangelogWindow(
            clock, [otherWindowVisible] { return otherWindowVisible; }, errors);
        window->show();
        // The icon has to be visible beforehand, or the check at 99 ms would say nothing about the
        // delay.
        QVERIFY(DockIcon::isVisible());
        window->window()->close();
        // The two steps bracket the 100 ms delay: at 99 ms nothing has changed yet, and one more
        // millisecond makes the update run. With no other window visible the icon then goes from
        // visible to hidden.
        clock->advance(99ms);
        QVERIFY(DockIcon::isVisible());
        clock->advance(1ms);
        QCOMPARE(DockIcon::isVisible(), otherWindowVisible);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
TUNESTEAD_TEST(ChangelogPresentationTest)
#include "changelog_presentation_test.moc"
