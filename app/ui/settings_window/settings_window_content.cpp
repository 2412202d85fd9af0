#include "app/ui/settings_window/settings_window_content.h"

#include "app/channels/channel_registry.h"
#include "app/dependencies/microphone_permission_checker.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "app/music_recognition/recognition_settings.h"
#include "app/ui/close_keys.h"
#include "app/ui/focus_chain.h"
#include "app/ui/settings_window/permissions_tab.h"
#include "basics/view_extensions/announcement.h"
#include "app/ui/wheel_focus.h"
#include "app/ui/window_visibility.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "platform/recognition/recognition_keychain_store.h"

#include <QSignalBlocker>
#include <QStyle>
#include <QApplication>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tunestead {

SettingsWindowEnvironment SettingsWindowEnvironment::live()
{
    const ChannelRegistry registry = dependency<ChannelRegistry>();
    return {
        .settings = {
            .userDefaults = &Settings::standard(),
            .isEnabled = registry.isEnabled,
            .loginItem = dependency<LoginItemClient>(),
            .recognitionKeychain = dependency<RecognitionKeychainStore>(),
            .waitUntilReady = registry.waitUntilReady,
        },
        .sharedKeys = &Settings::inMemory(),
        .about = {},
        .clock = dependency<WindowClockKey>(),
    };
}

SettingsWindowContent::SettingsWindowContent(SettingsWindowEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(windowTitle());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    // Its focus goes to the tab bar, but over the accessibility bus it would still be a focusable,
    // unnamed filler of its own.
    m_tabs->setFocusPolicy(Qt::NoFocus);
    // Qt hands the policy on to the tab bar, its focus proxy: the tab bar is a Tab stop again. As
    // the proxy's owner the tab widget would report the tab bar's focus as its own.
    m_tabs->setFocusProxy(nullptr);
    m_tabs->tabBar()->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_tabs);

    m_settingsTab = new SettingsTab(m_environment.settings, m_tabs);
    m_tabs->addTab(m_settingsTab, QIcon::fromTheme(QStringLiteral("preferences-system")), QStringLiteral("Settings"));
    m_aboutTab = new AboutTab(m_environment.about, m_tabs);
    m_tabs->addTab(m_aboutTab, QIcon::fromTheme(QStringLiteral("help-about")), QStringLiteral("About"));
    updatePermissionsTab();
    followSelection();
    // The tabs scroll: the wheel turned over a picker scrolls them, unless the picker was chosen.
    wheel_focus::guardControls(this);

    Settings &sharedKeys = *m_environment.sharedKeys;
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget *tab = m_tabs->widget(index);
        const SettingsTabID id = tab == m_aboutTab ? SettingsTabID::about
            : tab && tab == m_permissionsTab       ? SettingsTabID::permissions
                                                   : SettingsTabID::settings;
        if (settings_tab_id::selected(*m_environment.sharedKeys) != id)
            settings_tab_id::select(*m_environment.sharedKeys, id);
        nameShownTab();
        // Ctrl+Tab moves the focus into the page with no word of which it is.
        if (!m_tabs->tabBar()->hasFocus())
            announce(this, tabAnnouncement(m_tabs->tabText(index)));
    });
    // A write of the selection builds the tab view again, the tab set included: the Permissions
    // tab goes once it has granted the last permission and selected the Settings tab.
    sharedKeys.observe(RecognitionSettings::selectedSettingsTab(), this, [this](const QString &) {
        updatePermissionsTab();
        followSelection();
    });
    // Consent withdrawn in the Settings tab brings the Permissions tab back, to grant it again.
    m_environment.settings.userDefaults->observe(MusicKitAuthorizationChecker::catalogLookupConsent(), this,
        [this](const std::optional<CatalogLookupConsent> &) { updatePermissionsTab(); });
    new WindowVisibilityTracker(this, WindowVisibility::isSettingsWindowVisibleKey(), sharedKeys, m_environment.clock);
    // A preferences window closes as the desktop's dialogs do.
    closeOnDesktopKeys(this);
    fitToContent();
}

void SettingsWindowContent::fitToContent()
{
    QLayout *content = layout();
    content->activate();
    const QSize needed = content->totalMinimumSize();
    // No larger than the room its screen leaves: the tabs scroll.
    const QSize size = QSize(std::max(designedSize().width(), needed.width()),
        std::max(designedSize().height(), needed.height()))
                           .boundedTo(m_room.isValid() ? m_room : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    if (size != minimumSize() || size != maximumSize())
        setFixedSize(size);
}

void SettingsWindowContent::fitWithin(const QSize &room)
{
    m_room = room;
    fitToContent();
}

bool SettingsWindowContent::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A tab that came or went, or rows shown or hidden, can need another width.
    if (event->type() == QEvent::LayoutRequest)
        fitToContent();
    return handled;
}

SettingsWindowContent::~SettingsWindowContent() = default;

bool SettingsWindowContent::needsPermissionsTab()
{
    if (dependency<MicrophonePermissionCheckerKey>().authorizationStatus() != MicrophoneAuthorizationStatus::authorized)
        return true;
    return dependency<MusicKitAuthorizationCheckerKey>().currentStatus() != MusicKitAuthorizationStatus::authorized;
}

SettingsTabID SettingsWindowContent::shownTab() const
{
    QWidget *tab = m_tabs->currentWidget();
    if (tab == m_aboutTab)
        return SettingsTabID::about;
    if (tab && tab == m_permissionsTab)
        return SettingsTabID::permissions;
    return SettingsTabID::settings;
}

void SettingsWindowContent::setVisible(bool visible)
{
    // The statuses are not observed: the tab set is decided again each time the window opens,
    // before it shows. Its show event comes after its controls have shown, and a screen reader
    // would be told of each tab, name and row that changed then.
    if (visible && !isVisible()) {
        updatePermissionsTab();
        followSelection();
        fitToContent();
    }
    QWidget::setVisible(visible);
}

void SettingsWindowContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window opens with the focus on the shown tab's first control, not on the tab bar: on the
    // Permissions tab that is the button, which a screen reader says with the reason it is asked.
    QWidget *page = m_tabs->currentWidget();
    if (page && !page->isAncestorOf(focusWidget())) {
        if (QWidget *first = focus_chain::nextWithin(page, page)) {
            first->setFocus(Qt::TabFocusReason);
            // Given as Tab gives it: the style shows where it is.
            window()->setAttribute(Qt::WA_KeyboardFocusChange);
        }
    }
}

void SettingsWindowContent::updatePermissionsTab()
{
    const bool needed = needsPermissionsTab();
    if (needed == bool(m_permissionsTab))
        return;
    const QSignalBlocker blocker(m_tabs);
    if (needed) {
        m_permissionsTab = new PermissionsTab(*m_environment.settings.userDefaults, *m_environment.sharedKeys, m_tabs);
        m_tabs->insertTab(
            1, m_permissionsTab, QIcon::fromTheme(QStringLiteral("security-medium")), QStringLiteral("Permissions"));
    } else {
        // Later: the tab's own request may be what wrote the selection.
        PermissionsTab *granted = m_permissionsTab;
        m_permissionsTab = nullptr;
        const bool hadFocus = granted->isAncestorOf(QApplication::focusWidget());
        m_tabs->removeTab(m_tabs->indexOf(granted));
        granted->deleteLater();
        // The focus left with the tab to another page: that is told.
        if (hadFocus) {
            followSelection();
            announce(this, tabAnnouncement(m_tabs->tabText(m_tabs->currentIndex())));
        }
    }
    nameShownTab();
}

QString SettingsWindowContent::tabAnnouncement(const QString &tabName)
{
    return tabName + QStringLiteral(" tab");
}

void SettingsWindowContent::nameShownTab()
{
    // The tabs' pages stand in one unnamed layered pane, which a screen reader speaks on entry:
    // it is named by the tab shown.
    auto *pages = m_tabs->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    const QString shown = m_tabs->tabText(m_tabs->currentIndex());
    // Qt tells a reader of every name set, the same one again included.
    if (pages && pages->accessibleName() != shown)
        pages->setAccessibleName(shown);
}

void SettingsWindowContent::followSelection()
{
    // Without the Permissions tab its selection shows the Settings tab; the key stays as written.
    QWidget *wanted = m_settingsTab;
    switch (settings_tab_id::selected(*m_environment.sharedKeys)) {
    case SettingsTabID::settings:
        break;
    case SettingsTabID::permissions:
        if (m_permissionsTab)
            wanted = m_permissionsTab;
        break;
    case SettingsTabID::about:
        wanted = m_aboutTab;
        break;
    }
    const QSignalBlocker blocker(m_tabs);
    m_tabs->setCurrentWidget(wanted);
    nameShownTab();
}

} // namespace tunestead

#include "moc_settings_window_content.cpp"
