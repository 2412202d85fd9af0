#include "app/ui/main_window/main_window_content.h"

#include "app/ui/window_visibility.h"
#include "kit/deps/dependencies.h"
#include "kit/settings/settings.h"

#include <QVBoxLayout>

namespace tunestead {

MainWindowContent::MainWindowContent(Environment environment, ChannelsTabFeature feature, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
{
    setObjectName(QStringLiteral("mainWindowContent"));
    Settings &sharedKeys = m_environment.sharedKeys ? *m_environment.sharedKeys : Settings::inMemory();
    if (!m_environment.tab.sharedKeys)
        m_environment.tab.sharedKeys = &sharedKeys;
    if (!m_environment.clock)
        m_environment.clock = dependency<WindowClockKey>();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tab = new ChannelsTab(m_environment.tab, std::move(feature), this);
    layout->addWidget(m_tab);

    auto *tracker = new WindowVisibilityTracker(
        this, WindowVisibility::isMainWindowVisibleKey(), sharedKeys, m_environment.clock);
    tracker->onVisibilityChanged = [this](bool visible) {
        if (visible && m_environment.openWindow)
            opener().openWindow = m_environment.openWindow;
    };

    if (m_environment.observeUpdateAvailable) {
        // Only a change counts: the value found when the window is built brings nothing up.
        m_environment.observeUpdateAvailable(this, [this](bool available) {
            if (available)
                opener().show();
        });
    }
}

MainWindowOpener &MainWindowContent::opener() const
{
    return m_environment.opener ? *m_environment.opener : MainWindowOpener::shared();
}

} // namespace tunestead

#include "moc_main_window_content.cpp"
