/*
 * Tests which sources count as a visible window and when the Dock icon follows them. Each test
 * starts with fresh in-memory settings, a new test clock, a hidden icon and no shared changelog
 * window. The tests advance the clock by hand, which lets them look at the icon on both sides of
 * the 100 ms delay without really waiting.
 */
#include "app/ui/window_visibility.h"

#include <QWidget>

#include "basics/desktop_ui/changelog_window.h"
#include "basics/desktop_ui/dock_icon.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace tunestead;

namespace {

/// A window whose content keeps one of the three flags.
struct TrackedWindow
{
    // Declared before `tracker`, because the constructor hands its address to the tracker and
    // members are initialised in the order of declaration.
    QWidget window;
    // Owned by `window` as its Qt child and deleted along with it, so nothing here deletes it.
    WindowVisibilityTracker *tracker;

    TrackedWindow(SettingKey<bool> flag, Settings &sharedKeys, std::shared_ptr<TestClock> clock)
        : tracker(new WindowVisibilityTracker(&window, std::move(flag), sharedKeys, std::move(clock)))
    {
        window.resize(200, 100);
    }
};

} // namespace

class WindowVisibilityTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Settings> m_keys;
    std::shared_ptr<TestClock> m_clock;

private Q_SLOTS:
    void init()
    {
        m_keys = Settings::createInMemory();
        m_clock = std::make_shared<TestClock>();
        // The icon state and the shared changelog are not members of this fixture, so they are
        // reset here to keep one test from deciding the outcome of the next.
        DockIcon::hide();
        ChangelogWindow::setShared(nullptr);
    }

    void cleanup()
    {
        m_clock->run();
        // The slots own nothing, so a dialog left by a test is deleted here. An empty slot gives a
        // null pointer, for which delete does nothing.
        delete WindowVisibility::activityPubPostDialog().data();
        delete WindowVisibility::blueskyPostDialog().data();
        ChangelogWindow::setShared(nullptr);
    }

    void eachSourceCounts_data()
    {
        QTest::addColumn<QString>("source");
        // The first three sources are the names of the settings themselves. The test builds its
        // keys from this text, so renaming a key in WindowVisibility makes its row fail.
        QTest::newRow("main") << u"isMainWindowVisible"_qs;
        QTest::newRow("settings") << u"isSettingsWindowVisible"_qs;
        QTest::newRow("welcome") << u"isWelcomeWindowVisible"_qs;
        QTest::newRow("changelog") << u"changelog"_qs;
        QTest::newRow("ActivityPub post dialog") << u"activityPub"_qs;
        QTest::newRow("Bluesky post dialog") << u"bluesky"_qs;
    }

    void eachSourceCounts()
    {
        QFETCH(QString, source);
        QVERIFY(!isAnyAppWindowVisible(*m_keys));
        std::shared_ptr<ChangelogWindow> changelog;
        if (source == u"changelog") {
            changelog = ChangelogWindow::create(u"Tunestead"_qs, u"1.0 (1)"_qs, {}, u"## New"_qs, u"x"_qs, {});
            changelog->show();
        } else if (source == u"activityPub" || source == u"bluesky") {
            auto &slot = source == u"activityPub" ? WindowVisibility::activityPubPostDialog()
                                                  : WindowVisibility::blueskyPostDialog();
            slot = new QWidget;
            QVERIFY(!isAnyAppWindowVisible(*m_keys)); // kept but not shown yet
            slot->show();
        } else {
            m_keys->setValue(SettingKey<bool> { source, false }, true);
        }
        QVERIFY(isAnyAppWindowVisible(*m_keys));
        // init() left the icon hidden, so it can be visible below only because of this refresh.
        refreshDockIcon(*m_keys);
        QVERIFY(DockIcon::isVisible());
        if (changelog)
            changelog->window()->close();
    }

    void missingOrClosedWindowsDoNotCount()
    {
        auto changelog = ChangelogWindow::create(u"Tunestead"_qs, u"1.0 (1)"_qs, {}, u"## New"_qs, u"x"_qs, {});
        QVERIFY(!isAnyAppWindowVisible(*m_keys)); // the object exists, its window does not
        changelog->show();
        changelog->window()->close();
        WindowVisibility::blueskyPostDialog() = new QWidget;
        // Deleting the dialog empties the slot, which must then read as not visible instead of
        // pointing at a dead widget.
        delete WindowVisibility::blueskyPostDialog().data();
        QVERIFY(!isAnyAppWindowVisible(*m_keys));
        // Shown first so that the refresh has something to hide; init() had already hidden it.
        DockIcon::show();
        refreshDockIcon(*m_keys);
        QVERIFY(!DockIcon::isVisible());
    }

    void comingOnScreenSetsTheFlagAndShowsTheIcon()
    {
        TrackedWindow main(WindowVisibility::isMainWindowVisibleKey(), *m_keys, m_clock);
        main.window.show();
        QVERIFY(m_keys->value(WindowVisibility::isMainWindowVisibleKey()));
        QVERIFY(DockIcon::isVisible());

        main.window.hide();
        QVERIFY(!m_keys->value(WindowVisibility::isMainWindowVisibleKey()));
        QVERIFY(DockIcon::isVisible()); // the refresh is deferred
        // 99 ms is one short of the delay, so the icon stays. The 1 ms after it completes the 100,
        // and the refresh then finds no source left and hides the icon.
        m_clock->advance(99ms);
        QVERIFY(DockIcon::isVisible());
        m_clock->advance(1ms);
        QVERIFY(!DockIcon::isVisible());
    }

    void closingOneWindowWhileAnotherIsOpenKeepsTheIcon()
    {
        TrackedWindow main(WindowVisibility::isMainWindowVisibleKey(), *m_keys, m_clock);
        TrackedWindow welcome(WindowVisibility::isWelcomeWindowVisibleKey(), *m_keys, m_clock);
        welcome.window.show();
        main.window.show();
        // Closing clears only the flag of this window. The refresh at 100 ms still reads the
        // welcome flag as true and keeps the icon.
        main.window.close();
        m_clock->advance(100ms);
        QVERIFY(DockIcon::isVisible());
    }

    void reopeningWithinTheDelayKeepsTheIcon()
    {
        TrackedWindow settings(WindowVisibility::isSettingsWindowVisibleKey(), *m_keys, m_clock);
        TrackedWindow main(WindowVisibility::isMainWindowVisibleKey(), *m_keys, m_clock);
        settings.window.show();
        settings.window.close();
        // The settings window closes at 0 ms and the main window opens at 50 ms. The refresh
        // started by the close falls due at 100 ms and decides from the state at that moment,
        // where the main flag is set.
        m_clock->advance(50ms);
        main.window.show();
        QVERIFY(DockIcon::isVisible());
        m_clock->advance(50ms);
        QVERIFY(DockIcon::isVisible());
    }

    void theChangelogKeepsTheIconUntilItCloses()
    {
        TrackedWindow main(WindowVisibility::isMainWindowVisibleKey(), *m_keys, m_clock);
        auto changelog = ChangelogWindow::create(u"Tunestead"_qs, u"1.0 (1)"_qs, {}, u"## New"_qs, u"x"_qs, {});
        changelog->show();
        main.window.show();
        // The main flag is false from here on, so at 100 ms the changelog window is the only
        // source that can keep the icon.
        main.window.close();
        m_clock->advance(100ms);
        QVERIFY(DockIcon::isVisible());
        changelog->window()->close();
        // No tracker watches the changelog window in this test, so the refresh after its close is
        // started by hand.
        refreshDockIconDeferred(*m_keys, m_clock);
        m_clock->advance(100ms);
        QVERIFY(!DockIcon::isVisible());
    }

    void aWindowDestroyedOnScreenClearsItsFlag()
    {
        auto main = std::make_unique<TrackedWindow>(WindowVisibility::isMainWindowVisibleKey(), *m_keys, m_clock);
        main->window.show();
        // No hide() comes first, so the flag has to be cleared in the course of the destruction.
        main.reset();
        QVERIFY(!m_keys->value(WindowVisibility::isMainWindowVisibleKey()));
        m_clock->advance(100ms);
        QVERIFY(!DockIcon::isVisible());
    }

    void aRefreshOutlivingItsKeysDoesNothing()
    {
        // No window is visible, so a refresh that did run would hide the icon. That it is still
        // shown at the end proves that the refresh stopped at the missing settings.
        DockIcon::show();
        auto keys = Settings::createInMemory();
        refreshDockIconDeferred(*keys, m_clock);
        keys.reset();
        m_clock->advance(100ms);
        QVERIFY(DockIcon::isVisible());
    }
};

TUNESTEAD_TEST(WindowVisibilityTest)
#include "window_visibility_test.moc"
