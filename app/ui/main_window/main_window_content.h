#pragma once

#include "app/ui/main_window/channels_tab.h"
#include "app/ui/main_window/main_window_opener.h"
#include "kit/async/clock.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace tunestead {

class KeychainStore;
class Settings;
class WindowVisibilityTracker;

/// The content of the main window: the Channels tab, plus what the window does as a whole. While
/// it is on screen it keeps "isMainWindowVisible" set and the Dock icon shown, and the opener
/// holds its open-window action; when an update becomes available it brings the window up.
/// While the first read of the keychain waits (on the keyring's own unlock dialog), a hint above
/// the tab says so and what to do; once read, a keyring that stayed locked or is not there is
/// said there, with a button that asks it to unlock.
class MainWindowContent : public QWidget
{
    Q_OBJECT

public:
    struct Environment
    {
        ChannelsTab::Environment tab;
        /// Opens a scene's window by identifier ("main", "welcome"); handed to the opener each
        /// time the content comes on screen.
        MainWindowOpener::OpenWindowAction openWindow;
        /// Calls the function with the new value each time an update's availability changes.
        std::function<void(QObject *context, std::function<void(bool)>)> observeUpdateAvailable;
        /// The opener the content reports to; `MainWindowOpener::shared()` when null.
        MainWindowOpener *opener = nullptr;
        /// The in-memory shared keys ("isMainWindowVisible"); `Settings::inMemory()` when null.
        Settings *sharedKeys = nullptr;
        /// The deferred Dock-icon refresh runs on it; the window clock when null.
        std::shared_ptr<Clock> clock;
        /// The keychain the hint and the keyring's notice follow; neither when null.
        std::shared_ptr<KeychainStore> keychain;
    };

    /// The hint shown while the keychain's first read waits.
    static QString keyringHint();

    explicit MainWindowContent(
        Environment environment, ChannelsTabFeature feature = ChannelsTabFeature(), QWidget *parent = nullptr);

    ChannelsTab *channelsTab() const { return m_tab; }

    /// Says above the tab that later launches cannot reach this instance, `problem` saying why and
    /// what to do; an empty one says nothing.
    void setUnreachable(const QString &problem);
    /// What the notice says for `problem`.
    static QString unreachableNotice(const QString &problem);

private:
    MainWindowOpener &opener() const;

    Environment m_environment;
    ChannelsTab *m_tab = nullptr;
    QLabel *m_unreachable = nullptr;
};

} // namespace tunestead
