#pragma once

#include "platform/tray/dbus_menu_types.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QObject>
#include <QPoint>

#include <chrono>

class QDBusServiceWatcher;
class QMenu;
class QTimer;

namespace tunestead {

class DBusMenuExporter;
class StatusNotifierItemAdaptor;

/// A StatusNotifierItem of the program's own on a session bus: the icon a panel of the D-Bus
/// kind draws, with its menu exported as dbusmenu at /MenuBar. The item says `ItemIsMenu`, so a
/// left click opens the same menu a right click does; a panel that calls `Activate` anyway gets
/// `activated`. It registers with the bus's `org.kde.StatusNotifierWatcher` whenever one comes
/// and is there as long as the watcher answered and a host (the panel) is registered with it.
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    static QString watcherService() { return QStringLiteral("org.kde.StatusNotifierWatcher"); }
    static QString itemPath() { return QStringLiteral("/StatusNotifierItem"); }
    static QString menuPath() { return QStringLiteral("/MenuBar"); }

    /// `menu` must outlive the item; `id` names the program to the panel.
    StatusNotifierItem(QMenu *menu, QString id, QDBusConnection connection, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    /// Puts the item on the bus and registers it with the watcher now and whenever one comes.
    void start();

    void setIcon(const QIcon &icon);
    QIcon icon() const { return m_icon; }
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    /// The tooltip, which also tells screen readers what the icon shows.
    void setToolTip(const QString &toolTip);
    QString toolTip() const { return m_toolTip; }

    /// Whether a watcher took the item and a panel draws it.
    bool isRegistered() const { return m_registered; }
    /// The bus name the item goes by.
    QString serviceName() const { return m_serviceName; }
    /// The name the item registers with the watcher by: its connection's unique name, where
    /// every property already answers. GNOME's AppIndicator extension watches a well-known name
    /// it is given, and when that name's owner is reported after its first read of the item, it
    /// forgets the Id and Menu it read and fails reading them again ("Argument two may not be
    /// null"), dropping the item for a few seconds.
    QString registeredName() const { return m_connection.baseService(); }
    DBusMenuExporter *menuExporter() const { return m_exporter; }

    /// How often the item registers again, a while apart, with a watcher that answered but does
    /// not list it (GNOME's AppIndicator extension drops an item whose properties it failed to
    /// read, at random at a start), before it gives up until the next watcher.
    static constexpr int reregistrations = 5;
    static constexpr std::chrono::milliseconds reregistrationDelay { 1000 };

Q_SIGNALS:
    void registeredChanged(bool registered);
    /// A left click from a panel that does not open the menu itself.
    void activated(QPoint position);
    void secondaryActivated(QPoint position);
    void contextMenuRequested(QPoint position);
    void scrolled(int delta, Qt::Orientation orientation);
    /// The panel's XDG activation token for the click it is about to send (`Activate` or a menu
    /// entry), with which a window that click brings up may take the focus under Wayland.
    void activationTokenProvided(const QString &token);
    /// The X server time of the menu click whose entry is about to run (0: none given), and
    /// that entry's end (see DBusMenuExporter).
    void clickTimeChanged(uint timestamp);
    void clickHandled();

private Q_SLOTS:
    void hostRegistered();
    void hostUnregistered();
    void itemUnregistered(const QString &service);

private:
    friend class StatusNotifierItemAdaptor;

    void registerWithWatcher();
    void setRegistered(bool registered);
    void readHost();
    /// Reads whether the watcher lists the item, and registers again when it does not.
    void checkListed();
    void registerAgain();
    bool namesThis(const QString &entry) const;

    QString m_id;
    QDBusConnection m_connection;
    QIcon m_icon;
    QString m_title;
    QString m_toolTip;
    QString m_serviceName;
    DBusMenuExporter *m_exporter;
    StatusNotifierItemAdaptor *m_adaptor;
    QDBusServiceWatcher *m_watcher = nullptr;
    QTimer *m_retry = nullptr;
    int m_reregistered = 0;
    bool m_started = false;
    bool m_accepted = false;
    bool m_hostRegistered = false;
    bool m_registered = false;
};

/// The `org.kde.StatusNotifierItem` interface of a `StatusNotifierItem`.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection", ""
        "<interface name=\"org.kde.StatusNotifierItem\">"
        "<property name=\"Category\" type=\"s\" access=\"read\"/>"
        "<property name=\"Id\" type=\"s\" access=\"read\"/>"
        "<property name=\"Title\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
        "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
        "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
        "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
        "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"IconAccessibleDesc\" type=\"s\" access=\"read\"/>"
        "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
        "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
        "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"ProvideXdgActivationToken\"><arg name=\"token\" type=\"s\" direction=\"in\"/></method>"
        "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewAttentionIcon\"/>"
        "<signal name=\"NewOverlayIcon\"/><signal name=\"NewToolTip\"/>"
        "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
        "</interface>")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ emptyText)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ emptyText)
    Q_PROPERTY(tunestead::DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString IconAccessibleDesc READ iconAccessibleDesc)
    Q_PROPERTY(QString OverlayIconName READ emptyText)
    Q_PROPERTY(tunestead::DBusImageList OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ emptyText)
    Q_PROPERTY(tunestead::DBusImageList AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ emptyText)
    Q_PROPERTY(tunestead::DBusToolTip ToolTip READ toolTip)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem *item);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_item->m_id; }
    QString title() const { return m_item->m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString emptyText() const { return {}; }
    QDBusObjectPath menu() const { return QDBusObjectPath(StatusNotifierItem::menuPath()); }
    bool itemIsMenu() const { return true; }
    DBusImageList iconPixmap() const { return m_pixmaps; }
    QString iconAccessibleDesc() const { return m_item->m_toolTip; }
    DBusImageList noImages() const { return {}; }
    DBusToolTip toolTip() const { return { {}, {}, m_item->m_toolTip, {} }; }

    void setIcon(const QIcon &icon) { m_pixmaps = dbusImages(icon); }

public Q_SLOTS:
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString &orientation);
    void ProvideXdgActivationToken(const QString &token);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    StatusNotifierItem *m_item;
    DBusImageList m_pixmaps;
};

} // namespace tunestead
