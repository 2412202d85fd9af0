/*
 * Checks when the changelog window appears, when a changelog counts as read and where the window
 * is placed. init() gives each test an empty in-memory settings store and a hidden Dock icon, so a
 * test sets up its history by writing changelogKey() before it builds a window. makeWindow() goes
 * through ChangelogWindow::create, which also replaces the shared instance; stored() and
 * changelogWindows() read back the two outcomes, the recorded checksum and the windows that exist.
 * cleanup() drops the shared instance, waits for running tasks and removes the store last.
 */
#include "basics/desktop_ui/changelog_view.h"
#include "basics/desktop_ui/changelog_window.h"
#include "basics/desktop_ui/changelog_window_error.h"
#include "basics/desktop_ui/dock_icon.h"
#include "kit/async/spawn.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace tunestead;

namespace {

// The letters matter: toUpper() turns this into B7C1E0, a different text, and the row on letter
// case depends on that.
const QString kChecksum = u"b7c1e0"_qs;

// A function rather than a constant, because a QPixmap can only be made once the application
// object exists, which is later than the initialisation of globals.
QIcon sampleIcon()
{
    QPixmap pixmap(128, 128);
    // A new pixmap has undefined content; without the fill, the area outside the rounded square
    // would show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(90, 60, 200));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    painter.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(48, 88, 48, 40);
    painter.drawLine(48, 40, 84, 32);
    painter.drawLine(84, 32, 84, 80);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(40, 90), 12, 9);
    painter.drawEllipse(QPointF(76, 82), 12, 9);
    return QIcon(pixmap);
}

// Covers headings, lists, task items, a comment, strikethrough, a table, a quote and a code block.
// No test compares the rendered text, so the screenshot is where a change in rendering shows.
const QString kChangelog = uR"(## New
- **Deezer** channel: share what you hear with your Deezer followers.
- Likes sync with Last.fm and ListenBrainz.
- [x] Recognition works with the ACRCloud service
- [ ] Lyrics (coming later)

## Fixes
- The menu no longer flickers when a song is recognised. <!-- PR 812 -->
- ~~Duplicate scrobbles~~ after waking from sleep are gone.

| Service | Status |
|---|---|
| ListenBrainz | faster |
| Last.fm | unchanged |

> Thanks to everyone who sent a diagnostics report.

```
tunestead --hidden
```
)"_qs;

// Each call also makes the new instance the shared one. A test that calls it twice keeps the first
// alive through its own pointer, while shared() already returns the second.
std::shared_ptr<ChangelogWindow> makeWindow(const QString &checksum = kChecksum,
    std::function<QCoro::Task<void>()> onMarkAsRead = {}, std::optional<QUrl> link = std::nullopt)
{
    return ChangelogWindow::create(
        u"Tunestead"_qs, u"2.1.0 (812)"_qs, sampleIcon(), kChangelog, checksum, link, std::move(onMarkAsRead));
}

QString stored()
{
    // Goes through Settings::standard() on every call, so it reads whichever store is installed at
    // that moment; a key that was not written gives an empty text.
    return Settings::standard().value(ChangelogWindow::changelogKey());
}

// topLevelWidgets() includes hidden widgets, so 0 means that no window was created, which says
// more than isVisible() being false.
int changelogWindows()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += widget->objectName() == u"changelog" ? 1 : 0;
    return count;
}

} // namespace

class ChangelogWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        Settings::setStandard(std::shared_ptr<Settings>(Settings::createInMemory()));
        // The policy is state of the whole process. Without this reset, a window shown by an
        // earlier test would leave the Dock icon visible and break the rows that expect it hidden.
        DockIcon::hide();
    }

    void cleanup()
    {
        // The order matters: a task that is still marking a changelog as read writes to
        // Settings::standard(), so the store may go only after the wait.
        ChangelogWindow::setShared(nullptr);
        testing::waitForTask(waitUntilIdle());
        Settings::setStandard(nullptr);
    }

    void showIfUnread_data()
    {
        // An absent value means the key was not written at all, as opposed to written with an
        // empty text; both must count as a first launch.
        QTest::addColumn<std::optional<QString>>("before");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("after");
        QTest::newRow("first launch") << std::optional<QString>() << false << kChecksum;
        QTest::newRow("empty text") << std::optional<QString>(QString()) << false << kChecksum;
        // Whitespace counts as blank too: nothing opens and the checksum replaces the stored text.
        QTest::newRow("only whitespace") << std::optional<QString>(u"  \n\t"_qs) << false << kChecksum;
        QTest::newRow("same checksum") << std::optional<QString>(kChecksum) << false << kChecksum;
        // The comparison respects case: B7C1E0 against b7c1e0 is a different changelog, so the
        // window opens and the stored upper-case text stays as it was.
        QTest::newRow("same checksum in other case")
            << std::optional<QString>(kChecksum.toUpper()) << true << kChecksum.toUpper();
        QTest::newRow("changelog of an earlier build") << std::optional<QString>(u"a0a0a0"_qs) << true << u"a0a0a0"_qs;
    }

    void showIfUnread()
    {
        QFETCH(std::optional<QString>, before);
        QFETCH(bool, shown);
        QFETCH(QString, after);
        if (before)
            Settings::standard().setValue(ChangelogWindow::changelogKey(), *before);
        auto window = makeWindow();
        window->showIfUnread();
        QCOMPARE(window->isVisible(), shown);
        QCOMPARE(DockIcon::isVisible(), shown);
        QCOMPARE(changelogWindows(), shown ? 1 : 0);
        // Showing alone never records the changelog as read.
        QCOMPARE(stored(), after);
    }

    void aFirstLaunchIsRecordedAndTheNextLaunchShowsNothing()
    {
        // The pointer returned here is a temporary, but the instance lives on as the shared one
        // until the next makeWindow() replaces it.
        makeWindow()->showIfUnread();
        QCOMPARE(stored(), kChecksum);
        auto nextLaunch = makeWindow();
        nextLaunch->showIfUnread();
        QVERIFY(!nextLaunch->isVisible());
        QCOMPARE(changelogWindows(), 0);
    }

    void closingWithoutMarkingAsReadShowsItAgainNextTime()
    {
        Settings::standard().setValue(ChangelogWindow::changelogKey(), u"older"_qs);
        auto first = makeWindow();
        first->showIfUnread();
        QVERIFY(first->isVisible());
        // A plain close does not go through markAsRead(), so "older" stays stored and still
        // differs from the checksum at the next launch.
        first->window()->close();
        QCOMPARE(stored(), u"older"_qs);

        // A new instance over the same store stands for the next start of the program.
        auto nextLaunch = makeWindow();
        nextLaunch->showIfUnread();
        QVERIFY(nextLaunch->isVisible());
    }

    void markAsReadStoresTheChecksumBeforeTheCallback()
    {
        Settings::standard().setValue(ChangelogWindow::changelogKey(), u"older"_qs);
        QStringList seenByCallback;
        // The lambda is a coroutine, and its captures live in the closure rather than in the
        // coroutine's frame, so `window`, which holds the closure, must outlive the awaited task.
        auto window = makeWindow(kChecksum, [&seenByCallback]() -> QCoro::Task<void> {
            seenByCallback.append(stored());
            co_return;
        });
        testing::waitForTask(window->markAsRead());
        // The callback notes what is stored while it runs. Finding "older" in the list would mean
        // that it ran before the checksum was written.
        QCOMPARE(seenByCallback, QStringList { kChecksum });
        QCOMPARE(stored(), kChecksum);
    }

    void markAsReadWithoutCallbackOnlyStores()
    {
        auto window = makeWindow();
        testing::waitForTask(window->markAsRead());
        QCOMPARE(stored(), kChecksum);
    }

    void theButtonMarksAsReadAndClosesTheWindow()
    {
        int callbacks = 0;
        auto window = makeWindow(kChecksum, [&callbacks]() -> QCoro::Task<void> {
            ++callbacks;
            co_return;
        });
        QList<QWidget *> closed;
        window->onWindowWillClose = [&closed](QWidget *closing) { closed.append(closing); };
        window->show();
        window->window()->findChild<ChangelogView *>()->markAsReadButton()->click();
        // The window is closed by the time click() returns, but marking as read runs as a task of
        // its own; the stored value and the callback count are checked after the wait below.
        QVERIFY(!window->isVisible());
        QCOMPARE(closed, QList<QWidget *> { window->window() });
        testing::waitForTask(waitUntilIdle());
        QCOMPARE(stored(), kChecksum);
        QCOMPARE(callbacks, 1);
    }

    void showTwiceKeepsOneWindow()
    {
        auto window = makeWindow();
        QVERIFY(!window->isVisible());
        // Creating the instance makes no widget; the first show() does.
        QVERIFY(!window->window());
        window->show();
        QWidget *first = window->window();
        window->window()->close();
        QVERIFY(!window->isVisible());
        window->show();
        window->show();
        // The same pointer after a close and two more calls shows that closing hides the window
        // without destroying it.
        QCOMPARE(window->window(), first);
        QCOMPARE(changelogWindows(), 1);
        QVERIFY(window->isVisible());
        QVERIFY(DockIcon::isVisible());
    }

    void closingWithoutCallbackDoesNothingElse()
    {
        // onWindowWillClose is left empty here. Calling an empty std::function throws, so closing
        // has to cope with an unset callback.
        auto window = makeWindow();
        window->show();
        window->window()->close();
        QVERIFY(!window->isVisible());
        QVERIFY(window->window());
    }

    void theWindowIsFixedAndPlaced()
    {
        auto window = makeWindow();
        window->show();
        QWidget *frame = window->window();
        QCOMPARE(frame->size(), QSize(650, 600));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(frame->minimumSize(), frame->maximumSize());
        QCOMPARE(frame->windowTitle(), u"Tunestead"_qs);
        QCOMPARE(frame->objectName(), u"changelog"_qs);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // The offset counts from the area left free by panels: with that area starting at (0, 30),
        // the window belongs at (200, 130).
        QCOMPARE(frame->pos(), available.topLeft() + QPoint(200, 100));
    }

    void aFrameFromAnEarlierRunWins()
    {
        auto earlier = makeWindow();
        earlier->show();
        earlier->window()->move(37, 41);
        earlier->window()->close();
        // By now closing must have saved the frame; the second window can take its position from
        // nowhere else.
        QVERIFY(!Settings::standard().value(ChangelogWindow::frameKey()).isEmpty());

        auto later = makeWindow();
        later->show();
        QCOMPARE(later->window()->pos(), QPoint(37, 41));
    }

    void aNewInstanceBecomesShared()
    {
        auto first = makeWindow(u"one"_qs);
        QCOMPARE(ChangelogWindow::shared(), first);
        auto second = makeWindow(u"two"_qs);
        QCOMPARE(ChangelogWindow::shared(), second);
        QCOMPARE(ChangelogWindow::shared()->changelogChecksum, u"two"_qs);
    }

    void showIfUnreadShowsTheSharedInstance()
    {
        Settings::standard().setValue(ChangelogWindow::changelogKey(), u"older"_qs);
        auto first = makeWindow(u"one"_qs);
        auto second = makeWindow(u"two"_qs);
        // Called on `first`, yet `second` opens: the call acts on the shared instance, not on the
        // object it is made on.
        first->showIfUnread();
        QVERIFY(!first->isVisible());
        QVERIFY(second->isVisible());
    }

    void fileMissingIsOneError()
    {
        QCOMPARE(ChangelogWindowError(), ChangelogWindowError(ChangelogWindowError::Kind::fileMissing));
        QCOMPARE(QByteArray(ChangelogWindowError().what()), QByteArray("ChangelogWindowError.fileMissing"));
    }

    void screenshot()
    {
        auto window = makeWindow(kChecksum, {}, QUrl(u"https://tunestead.org/releases"_qs));
        window->show();
        // Waits until the window is on screen, so that the grab shows a laid-out window.
        QVERIFY(QTest::qWaitForWindowExposed(window->window()));
        // QPixmap::save does not create missing folders.
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        const QString path = QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/changelog_window.png");
        QVERIFY(window->window()->grab().save(path));
    }
};

TUNESTEAD_TEST(ChangelogWindowTest)
#include "changelog_window_test.moc"
