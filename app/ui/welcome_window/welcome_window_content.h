#pragma once

#include "kit/async/clock.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QScrollArea;

namespace tunestead {

class Settings;

/// What the welcome window works with.
struct WelcomeWindowEnvironment
{
    /// "hasSeenWelcomeWindow".
    Settings *userDefaults = nullptr;
    /// "isWelcomeWindowVisible", "isMenuBarMenuPresented", "selectedSettingsTab".
    Settings *sharedKeys = nullptr;
    /// Opens the main window and brings the application forward.
    std::function<void()> showMainWindow;
    /// Opens the settings window on the tab "selectedSettingsTab" names.
    std::function<void()> openSettings;
    /// Opens the tray's menu as a popup under `anchor` ("Open Menu"); without it "Open Menu"
    /// only writes "isMenuBarMenuPresented".
    std::function<void(QWidget *anchor)> openMenu;
    /// The deferred Dock-icon refresh after the window closes.
    std::shared_ptr<Clock> clock;
};

/// One of the four columns: a picture, a title, a text, maybe a button, and "Learn more…".
struct WelcomeColumn
{
    QString imageName;
    QString title;
    QString description;
    std::optional<QString> buttonTitle;
    std::function<void()> buttonAction;
    QUrl learnMoreURL;
};

/// The first launch's window, "Welcome!", 1200 by 650 or as much more as its content needs at the
/// desktop's font (fixed, not resizable): the application's icon and name, four
/// columns on the tray menu, the main window, the settings and the widget, and "Let's go!",
/// which closes it, opens the main window and, while a permission is missing, the settings
/// window on its Permissions tab. Only "Let's go!" marks the welcome as seen. While it is on
/// screen "isWelcomeWindowVisible" is set and the Dock icon shown.
class WelcomeWindowContent : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomeWindowContent(WelcomeWindowEnvironment environment, QWidget *parent = nullptr);

    /// The "Let's go!" steps.
    void letsGo();
    /// Makes the window no larger than `room` (the most of its screen that its frame leaves): the
    /// columns narrow, then the content scrolls.
    void fitWithin(const QSize &room);

    QList<WelcomeColumn> columns() const;

    static QString windowTitle() { return QStringLiteral("Welcome!"); }
    static QString identifier() { return QStringLiteral("welcome"); }
    /// The smallest the window is; a larger font makes it larger.
    static QSize designedSize() { return { 1200, 650 }; }
    static QString tagline() { return QStringLiteral("Your always-on music recognition app."); }
    static QString documentationAddress(const QString &page);

private:
    void fitToContent();
    QPushButton *columnButton(const QString &title) const;

    WelcomeWindowEnvironment m_environment;
    QScrollArea *m_scroller = nullptr;
    QWidget *m_page = nullptr;
    QSize m_room;
};

} // namespace tunestead
