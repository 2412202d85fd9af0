#pragma once

#include "app/ui/settings_window/about_tab.h"
#include "app/ui/settings_window/settings_tab.h"
#include "app/ui/settings_window/settings_tab_id.h"
#include "kit/async/clock.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QTabWidget;

namespace tunestead {

class PermissionsTab;

/// What the settings window works with.
struct SettingsWindowEnvironment
{
    SettingsTab::Sources settings;
    /// The in-memory shared keys: "selectedSettingsTab", "isSettingsWindowVisible".
    Settings *sharedKeys = nullptr;
    AboutTab::Commands about;
    /// The deferred Dock-icon refresh after the window closes.
    std::shared_ptr<Clock> clock;

    /// The standard user defaults and shared keys, the registry's test of enabled types, the
    /// autostart entry, the recognition keychain and the window clock in force.
    static SettingsWindowEnvironment live();
};

/// The settings window: the Settings tab, the Permissions tab while a permission is missing,
/// and the About tab, 550 by 500 or as much more as its content needs at the desktop's font
/// (fixed, not resizable; it fits again when its content changes). The shown tab follows "selectedSettingsTab" both
/// ways. While it is on screen "isSettingsWindowVisible" is set and the Dock icon shown; once it closes the Dock icon
/// follows the other windows 0.1 s later. Escape and the desktop's close key (Ctrl+W) close it.
class SettingsWindowContent : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsWindowContent(SettingsWindowEnvironment environment, QWidget *parent = nullptr);
    ~SettingsWindowContent() override;

    /// Whether the Permissions tab is shown: the microphone or the catalog is not authorized.
    static bool needsPermissionsTab();

    QTabWidget *tabs() const { return m_tabs; }
    /// The tab shown now.
    SettingsTabID shownTab() const;

    static QString windowTitle() { return QStringLiteral("Settings"); }
    /// The smallest the window is; a larger font makes it larger.
    static QSize designedSize() { return { 550, 500 }; }
    /// What a screen reader is told when a tab shows without the focus on the tab bar.
    static QString tabAnnouncement(const QString &tabName);
    /// Makes the window no larger than `room` (the most of its screen that its frame leaves).
    void fitWithin(const QSize &room);

protected:
    bool event(QEvent *event) override;
    void setVisible(bool visible) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitToContent();
    void updatePermissionsTab();
    void followSelection();
    void nameShownTab();

    SettingsWindowEnvironment m_environment;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_settingsTab = nullptr;
    QPointer<PermissionsTab> m_permissionsTab;
    QWidget *m_aboutTab = nullptr;
    QSize m_room;
};

} // namespace tunestead
