#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QString>

#include <optional>

class QMenu;

namespace tunestead {

class StatusNotifierItem;
class X11TrayWatch;

/// The program's icon in whatever tray the desktop has, with a menu. Where a
/// StatusNotifierWatcher is on the session bus (KDE, GNOME's AppIndicator, XFCE, every Wayland
/// panel) it is a StatusNotifierItem whose menu the panel draws; else, on X11 with a tray manager,
/// Qt's XEmbed tray icon, whose menu the program draws; else there is none. It follows both as
/// they come and go, and a QSystemTrayIcon is only made where an XEmbed tray takes it and no
/// watcher is on the bus: there Qt's icon would register a second item of its own.
class SystemTray : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        none,
        statusNotifierItem,
        xembed,
    };
    Q_ENUM(Kind)

    struct Options
    {
        /// Where panels of the D-Bus kind look for items; one that is not connected has none.
        QDBusConnection bus;
        /// The X display to follow a tray manager on; empty: none (Wayland, offscreen).
        QByteArray x11Display;
        /// The program's name to the panel.
        QString id;

        /// The session bus, and the X display when the program runs on X11.
        static Options live(const QString &id);
    };

    /// `menu` must outlive the tray.
    SystemTray(QMenu *menu, Options options, QObject *parent = nullptr);
    ~SystemTray() override;

    /// Starts following the trays: the icon comes wherever there is one, from now on.
    void show();

    void setIcon(const QIcon &icon);
    QIcon icon() const { return m_icon; }
    /// The program's name to the panel.
    void setTitle(const QString &title);
    /// What the icon shows, in words: the tooltip, and what screen readers say of the icon.
    void setToolTip(const QString &toolTip);

    Kind kind() const { return m_kind; }
    bool isAvailable() const { return m_kind != Kind::none; }
    /// Whether the program draws the menu itself: on an XEmbed tray.
    bool drawsOwnMenu() const { return m_kind == Kind::xembed; }
    /// Where the XEmbed icon is on the screen; invalid on the other kinds.
    QRect geometry() const;

    QSystemTrayIcon *xembedIcon() const { return m_xembed; }
    StatusNotifierItem *statusNotifierItem() const { return m_item; }

Q_SIGNALS:
    void kindChanged(tunestead::SystemTray::Kind kind);
    /// A left click that opened no menu: the XEmbed icon's, or a panel's `Activate`.
    void activated();
    /// The panel's activation token for the click that follows (see StatusNotifierItem).
    void activationTokenProvided(const QString &token);
    /// The X server time of the panel's menu click whose entry is about to run (0: none given),
    /// and that entry's end.
    void clickTimeChanged(uint timestamp);
    void clickHandled();

private:
    void update();
    void followWatcher();

    QMenu *m_menu;
    Options m_options;
    QIcon m_icon;
    QString m_title;
    QString m_toolTip;
    StatusNotifierItem *m_item = nullptr;
    X11TrayWatch *m_x11 = nullptr;
    QPointer<QSystemTrayIcon> m_xembed;
    Kind m_kind = Kind::none;
    /// Whether a StatusNotifierWatcher is on the bus; unknown until the bus answered.
    std::optional<bool> m_watcherPresent;
    bool m_shown = false;
};

} // namespace tunestead
