#pragma once

#include "kit/async/clock.h"
#include "kit/settings/setting_key.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace tunestead {

class Settings;

/// The clock of the deferred Dock-icon refresh and of the window opener's retry.
struct WindowClockKey
{
    using Value = std::shared_ptr<Clock>;
    static constexpr const char *dependencyName = "windowClock";
    /// The monotonic clock.
    static Value liveValue();
    /// A test clock of its own.
    static Value testValue();
};

/// Whether any of the application's windows is on screen, which decides whether it shows a
/// Dock icon (Linux has none; `DockIcon` keeps the state for those who ask). The main, settings
/// and welcome windows report themselves through in-memory shared flags; the changelog window
/// and the two post dialogs are asked directly. Main thread only.
class WindowVisibility
{
public:
    WindowVisibility() = delete;

    /// "isMainWindowVisible", "isSettingsWindowVisible", "isWelcomeWindowVisible" among the
    /// in-memory shared keys; false while unset.
    static SettingKey<bool> isMainWindowVisibleKey();
    static SettingKey<bool> isSettingsWindowVisibleKey();
    static SettingKey<bool> isWelcomeWindowVisibleKey();

    /// The process-wide slots in which the ActivityPub and Bluesky post dialogs keep their
    /// window while it is open.
    static QPointer<QWidget> &activityPubPostDialog();
    static QPointer<QWidget> &blueskyPostDialog();

    /// The delay of the deferred refresh.
    static constexpr std::chrono::milliseconds deferredRefreshDelay { 100 };
};

/// Checks, in this order: the three flags, the changelog window, the ActivityPub post dialog,
/// the Bluesky post dialog. A window that does not exist counts as not visible.
bool isAnyAppWindowVisible(const Settings &sharedKeys);

/// Shows the Dock icon when a window is visible, hides it otherwise.
void refreshDockIcon(const Settings &sharedKeys);

/// The same after `WindowVisibility::deferredRefreshDelay` on `clock`, decided from the state at
/// that moment; nobody waits for it. Nothing happens when `sharedKeys` is gone by then.
void refreshDockIconDeferred(Settings &sharedKeys, std::shared_ptr<Clock> clock);

/// Keeps one window's visibility flag: when the window comes on screen it sets the flag and
/// shows the Dock icon; when it leaves the screen it clears the flag and starts the deferred
/// refresh. Lives as long as the window (it is its child).
class WindowVisibilityTracker : public QObject
{
    Q_OBJECT

public:
    WindowVisibilityTracker(QWidget *window, SettingKey<bool> flag, Settings &sharedKeys,
        std::shared_ptr<Clock> clock);
    ~WindowVisibilityTracker() override;

    /// Called after the flag and the Dock icon were updated.
    std::function<void(bool visible)> onVisibilityChanged;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changed(bool visible);

    QWidget *m_window;
    SettingKey<bool> m_flag;
    QPointer<Settings> m_sharedKeys;
    std::shared_ptr<Clock> m_clock;
    bool m_visible = false;
};

} // namespace tunestead
