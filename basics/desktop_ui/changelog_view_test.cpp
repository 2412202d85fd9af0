/*
 * Exercises the changelog view inside a real top-level window: comment stripping, header texts,
 * the release notes link, focus, accessibility, the "Mark as read" button and scrolling. Most
 * tests adjust the sample content, build a Host from it and inspect the child widgets by object
 * name or accessor. Tests that depend on focus, layout or closing show the window first. The
 * callback runs as a spawned task, so its effect is checked only after waiting for that work to
 * finish.
 */
#include "basics/desktop_ui/changelog_view.h"
#include "basics/markdown_extras/markdown_view.h"
#include "basics/opening/opening_test_support.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "basics/view_extensions/window_roles.h"
#include "testing/accessibility_check.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace tunestead;

namespace {

ChangelogView::Content sampleContent()
{
    ChangelogView::Content content;
    content.appName = u"Tunestead"_qs;
    content.appVersion = u"2.1.0"_qs;
    // The comment inside the list item lets a test prove that the view strips it before rendering,
    // while the text beside it survives.
    content.mdContent = u"## Fixes\n\n- Faster start <!-- internal: PR 812 -->\n"_qs;
    return content;
}

/// A window hosting the view, as the changelog window does.
struct Host
{
    // The view becomes a child of the window, so it is destroyed with it. The view closes whatever
    // window hosts it, and as this one is a plain member, closing merely hides it and tests can
    // still query it afterwards.
    explicit Host(ChangelogView::Content content)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ChangelogView(std::move(content), &window);
        layout->addWidget(view);
    }
    QWidget window;
    ChangelogView *view;
};

} // namespace

class ChangelogViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneLineCommentsAreStripped_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        // Only the comment goes, so the space before it and the one after it end up side by side.
        QTest::newRow("between two words, spaces stay") << u"fixed <!-- note --> crash"_qs << u"fixed  crash"_qs;
        // Needs the shortest match: a greedy pattern would run from the first opening marker to
        // the last closing one and swallow the "b" as well.
        QTest::newRow("two comments on one line") << u"a<!--x-->b<!--y-->c"_qs << u"abc"_qs;
        // The pattern wants at least one character between the markers. Here it would have to take
        // a dash of the closing marker, and what is left no longer closes the comment.
        QTest::newRow("empty comment stays") << u"a<!---->b"_qs << u"a<!---->b"_qs;
        QTest::newRow("comment over several lines stays") << u"a<!--\nhidden\n-->b"_qs << u"a<!--\nhidden\n-->b"_qs;
        QTest::newRow("one comment per line") << u"- one <!-- 1 -->\n- two <!-- 2 -->"_qs << u"- one \n- two "_qs;
        QTest::newRow("no comment") << u"## Fixes"_qs << u"## Fixes"_qs;
        QTest::newRow("empty") << QString() << QString();
    }

    void oneLineCommentsAreStripped()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(ChangelogView::preprocessedMarkdown(markdown), expected);
    }

    void showsTheHeaderAndTheStrippedChangelog()
    {
        Host host(sampleContent());
        QCOMPARE(host.view->titleText(), u"What's New in Tunestead"_qs);
        QCOMPARE(host.view->versionText(), u"Version 2.1.0"_qs);
        QCOMPARE(host.view->findChild<QLabel *>(u"title"_qs)->text(), u"What's New in Tunestead"_qs);
        QCOMPARE(host.view->findChild<QLabel *>(u"version"_qs)->text(), u"Version 2.1.0"_qs);
        const QString shown = host.view->markdownView()->document()->toPlainText();
        QVERIFY2(shown.contains(u"Faster start"_qs), qPrintable(shown));
        QVERIFY2(!shown.contains(u"internal"_qs), qPrintable(shown));
        QCOMPARE(host.view->markAsReadButton()->text(), u"Mark as read"_qs);
    }

    void withoutReleaseNotesTheBarHoldsOnlyTheButton()
    {
        Host host(sampleContent());
        host.window.show();
        QVERIFY(!host.view->findChild<QLabel *>(u"releaseNotesLink"_qs));
        // The button sits at the trailing edge of the bar.
        QPushButton *button = host.view->markAsReadButton();
        // The bar ends 10 (half the 20-wide border) plus 12 (its own margin) before the view's
        // edge, so the button should end near 628 of 650. The bound of 610 leaves room for style
        // differences.
        const int rightEdge = button->mapTo(host.view, button->rect().topRight()).x();
        QVERIFY2(rightEdge > ChangelogView::contentWidth - 40, qPrintable(QString::number(rightEdge)));
    }

    void theReleaseNotesLinkOpensItsAddress()
    {
        QList<QUrl> opened;
        // Must be set up before the Host is built: the view fetches its opening client while it
        // creates the link and keeps that copy for later clicks.
        DependencyScope scope;
        testing::recordOpenedURLs(scope, opened);
        auto content = sampleContent();
        content.releaseNotesLink = QUrl(u"https://tunestead.org/releases"_qs);
        Host host(content);
        auto *link = host.view->findChild<QLabel *>(u"releaseNotesLink"_qs);
        QVERIFY(link);
        QVERIFY(link->text().contains(u">More release notes …</a>"_qs));
        // Stands in for a click. The view's handler ignores the address passed with the signal and
        // opens the one from its content.
        Q_EMIT link->linkActivated(u"https://tunestead.org/releases"_qs);
        QCOMPARE(opened, QList<QUrl> { QUrl(u"https://tunestead.org/releases"_qs) });
    }

    // A screen reader reads the window as shown (no symbol spoken, the document named, the
    // release notes read as a link) and Tab and Shift+Tab go round it.
    void aScreenReaderAndTheKeyboardGetThrough()
    {
        installWindowRoles();
        auto content = sampleContent();
        content.releaseNotesLink = QUrl(u"https://tunestead.org/releases"_qs);
        Host host(content);
        host.window.setWindowTitle(u"Tunestead"_qs);
        host.window.show();
        host.window.activateWindow();
        // Keyboard focus moves only within an active window, so the walk below has to wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        // Both lists are gathered before the roles are removed, and judged after, because a
        // failing QVERIFY2 returns at once and would skip the removal.
        const QStringList problems = testing::accessibilityProblems(&host.window)
            + testing::keyboardWalkProblems(&host.window);
        removeWindowRoles();
        QVERIFY2(problems.isEmpty(), testing::problemReport(u"changelog"_qs, problems).constData());
    }

    void theButtonHoldsTheFocusWhenTheWindowOpens()
    {
        Host host(sampleContent());
        host.window.show();
        // focusWidget() of a window names the child that will have the focus once the window is
        // active, so there is no need to wait for activation.
        QCOMPARE(host.window.focusWidget(), host.view->markAsReadButton());
        QVERIFY(host.view->markAsReadButton()->isDefault());
    }

    void markAsReadRunsTheCallbackAndClosesTheWindow()
    {
        int runs = 0;
        auto content = sampleContent();
        content.onMarkAsRead = [&runs]() -> QCoro::Task<void> {
            ++runs;
            co_return;
        };
        Host host(content);
        host.window.show();
        host.view->markAsReadButton()->click();
        // The window closes within the click itself, without waiting for the callback.
        QVERIFY(!host.window.isVisible());
        // Lets the spawned task finish. The callback holds `runs` by reference, so it must be done
        // before this slot returns.
        testing::waitForTask(waitUntilIdle());
        QCOMPARE(runs, 1);
    }

    void markAsReadWithoutCallbackOnlyCloses()
    {
        Host host(sampleContent());
        host.window.show();
        host.view->markAsReadButton()->click();
        QVERIFY(!host.window.isVisible());
        // With an empty callback the view spawns nothing at all.
        QCOMPARE(spawnedTaskCount(), 0);
    }

    void bodySizes_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("empty") << QString() << false;
        QString longChangelog;
        // Eighty list items are far taller than the 600-high view, which forces the body to
        // scroll.
        for (int i = 0; i < 80; ++i)
            longChangelog += u"- Change number %1\n"_qs.arg(i);
        QTest::newRow("longer than the area") << longChangelog << true;
    }

    void bodySizes()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, scrolls);
        auto content = sampleContent();
        content.mdContent = markdown;
        Host host(content);
        host.window.show();
        // Lets pending layout work run, so that the scroll range read below is up to date.
        QCoreApplication::processEvents();
        MarkdownView *body = host.view->markdownView();
        if (markdown.isEmpty())
            QVERIFY(body->document()->toPlainText().isEmpty());
        // A maximum of 0 means that the whole document fits.
        QCOMPARE(body->verticalScrollBar()->maximum() > 0, scrolls);
        QCOMPARE(host.view->size(), QSize(ChangelogView::contentWidth, ChangelogView::contentHeight));
    }
};

TUNESTEAD_TEST(ChangelogViewTest)
#include "changelog_view_test.moc"
