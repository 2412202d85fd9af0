/*
 * Decides whether the Dock icon shows, from three boolean settings, the changelog window and two
 * dialog slots. A WindowVisibilityTracker turns the Show and Hide events of its window into a flag
 * write. Coming on screen shows the icon at once, while leaving starts a refresh that reads all
 * the sources again after the delay, so a window opened in between keeps the icon.
 */
#include "app/ui/window_visibility.h"

#include <QWidget>

#include "basics/desktop_ui/changelog_window.h" // after <QWidget>: it keeps a QPointer<QWidget>
#include "basics/desktop_ui/dock_icon.h"
#include "kit/async/spawn.h"
#include "kit/settings/settings.h"

#include <QEvent>

namespace tunestead {

namespace {

// The pointer is null both for a slot that was never filled and for a dialog that was deleted
// since, so neither counts as shown.
bool isShown(const QPointer<QWidget> &window)
{
    return window && window->isVisible();
}

// Holds the clock only to start the wait: a wait must not keep its clock alive (a test clock
// that nobody advances and that goes away ends it as cancelled, instead of both staying for good).
QCoro::Task<void> refreshLater(QPointer<Settings> sharedKeys, std::weak_ptr<Clock> clock)
{
    // The locked pointer is a temporary that ends with this statement. The lock is not checked, so
    // the caller must own the clock until the wait has started, as refreshDockIconDeferred does
    // through its parameter.
    QCoro::Task<bool> waiting = clock.lock()->sleep(WindowVisibility::deferredRefreshDelay);
    co_await std::move(waiting);
    if (sharedKeys)
        refreshDockIcon(*sharedKeys);
}

} // namespace

WindowClockKey::Value WindowClockKey::liveValue()
{
    return std::make_shared<LiveClock>();
}

WindowClockKey::Value WindowClockKey::testValue()
{
    return std::make_shared<TestClock>();
}

SettingKey<bool> WindowVisibility::isMainWindowVisibleKey()
{
    return { QStringLiteral("isMainWindowVisible"), false };
}

SettingKey<bool> WindowVisibility::isSettingsWindowVisibleKey()
{
    return { QStringLiteral("isSettingsWindowVisible"), false };
}

SettingKey<bool> WindowVisibility::isWelcomeWindowVisibleKey()
{
    return { QStringLiteral("isWelcomeWindowVisible"), false };
}

QPointer<QWidget> &WindowVisibility::activityPubPostDialog()
{
    // The slot does not own the dialog. Callers assign through the returned reference, and the
    // slot turns null by itself when the dialog is deleted.
    static QPointer<QWidget> slot;
    return slot;
}

QPointer<QWidget> &WindowVisibility::blueskyPostDialog()
{
    static QPointer<QWidget> slot;
    return slot;
}

bool isAnyAppWindowVisible(const Settings &sharedKeys)
{
    if (sharedKeys.value(WindowVisibility::isMainWindowVisibleKey())
        || sharedKeys.value(WindowVisibility::isSettingsWindowVisibleKey())
        || sharedKeys.value(WindowVisibility::isWelcomeWindowVisibleKey()))
        return true;
    if (const auto changelog = ChangelogWindow::shared(); changelog && changelog->isVisible())
        return true;
    return isShown(WindowVisibility::activityPubPostDialog()) || isShown(WindowVisibility::blueskyPostDialog());
}

void refreshDockIcon(const Settings &sharedKeys)
{
    if (isAnyAppWindowVisible(sharedKeys))
        DockIcon::show();
    else
        DockIcon::hide();
}

void refreshDockIconDeferred(Settings &sharedKeys, std::shared_ptr<Clock> clock)
{
    spawn(refreshLater(QPointer<Settings>(&sharedKeys), clock), QStringLiteral("DeferredDockIconRefresh"));
}

WindowVisibilityTracker::WindowVisibilityTracker(QWidget *window, SettingKey<bool> flag, Settings &sharedKeys,
    std::shared_ptr<Clock> clock)
    : QObject(window)
    , m_window(window)
    , m_flag(std::move(flag))
    , m_sharedKeys(&sharedKeys)
    , m_clock(std::move(clock))
{
    // m_visible starts as false, so attach the tracker before the window is shown. A window
    // already on screen counts as hidden until its next Show event.
    window->installEventFilter(this);
}

bool WindowVisibilityTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        // Show and hide of a minimised window arrive too; only a change counts.
        const bool visible = event->type() == QEvent::Show;
        if (visible != m_visible)
            changed(visible);
    }
    return QObject::eventFilter(watched, event);
}

WindowVisibilityTracker::~WindowVisibilityTracker()
{
    // A window destroyed while on screen leaves it too.
    if (m_visible && m_sharedKeys) {
        // After an ordinary hide m_visible is already false, so this runs just for a window that
        // still counted as shown.
        m_sharedKeys->setValue(m_flag, false);
        refreshDockIconDeferred(*m_sharedKeys, m_clock);
    }
}

void WindowVisibilityTracker::changed(bool visible)
{
    // Recorded before the check below, so the state follows the window even when the settings are
    // gone. In that case neither the icon nor onVisibilityChanged is touched.
    m_visible = visible;
    if (!m_sharedKeys)
        return;
    m_sharedKeys->setValue(m_flag, visible);
    if (visible)
        DockIcon::show();
    else
        refreshDockIconDeferred(*m_sharedKeys, m_clock);
    if (onVisibilityChanged)
        onVisibilityChanged(visible);
}

} // namespace tunestead

#include "moc_window_visibility.cpp"
