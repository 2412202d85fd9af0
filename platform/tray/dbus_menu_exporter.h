#pragma once

#include "platform/tray/dbus_menu_types.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

class QAction;
class QDBusServiceWatcher;
class QMenu;

namespace tunestead {

class DBusMenuAdaptor;

/// Exports a QMenu and its submenus as `com.canonical.dbusmenu`, so a panel draws the menu
/// itself. Every QAction keeps its id while it stands in the menu; changes reach the panel as
/// `LayoutUpdated` (entries added, removed or moved in one menu, with that menu's id: one
/// signal per menu that changed) and `ItemsPropertiesUpdated` (text, enabled, visible, check
/// state, icon), gathered until the event loop comes back. `AboutToShow` and the "opened" and
/// "closed" events reach the menus as `aboutToShow` and `aboutToHide`; `AboutToShow` answers
/// whether the panel's copy of that menu is out of date: its entries changed since the panel
/// last read them, or it never read them; then a `LayoutUpdated` naming it follows the answer,
/// for panels that skip the next signal about a menu they read on `AboutToShow` (Plasma). What a
/// panel read is kept for each reader on the bus: one that comes (a restarted panel) starts from
/// nothing read, and so does every reader once `forgetReaders` says the panels start over.
/// "clicked" triggers the entry. A section heading with
/// text becomes a disabled entry with that text. An entry whose text holds marks drawn for the
/// eye carries what a screen reader says instead as `accessible-desc`, which panels give their
/// menu entry as its accessible name (libdbusmenu-gtk: XFCE, waybar); every other entry carries
/// the words it shows there. Main thread only; the menu must outlive the
/// exporter.
class DBusMenuExporter : public QObject
{
    Q_OBJECT

public:
    DBusMenuExporter(QMenu *menu, QDBusConnection connection, QObject *parent = nullptr);
    ~DBusMenuExporter() override;

    /// Puts the menu on the bus at `path`. False when the path is taken.
    bool exportAt(const QString &path);
    void unexport();
    QString path() const { return m_path; }

    /// The id of `action` as the panel knows it; -1 for an action outside the menu.
    int idOf(QAction *action);
    /// The menu's layout revision, raised with every `LayoutUpdated`.
    uint revision() const { return m_revision; }
    /// Every reader starts from nothing read: the panels build their copies afresh (the item
    /// registered with a new watcher).
    void forgetReaders();

    /// An entry's text as dbusmenu writes mnemonics: "_" before the key, "__" for an underscore.
    static QString label(const QString &text);
    /// What a screen reader says of `action`, where its text holds a mark that is only drawn (a
    /// sign, a symbol); empty: its text. Kept on the action, so that it lasts while it stands.
    static void setAccessibleDescription(QAction *action, const QString &description);
    static QString accessibleDescription(const QAction *action);
    /// The `accessible-desc` an entry is sent with: its description, or else the words it shows.
    static QString spokenText(const QAction *action);

    // The calls of the interface, as the adaptor hands them on.
    // `reader` is the caller's unique bus name.
    uint getLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayout &layout,
        bool &known, const QString &reader = {});
    DBusMenuItemPropertiesList groupProperties(const QList<int> &ids, const QStringList &propertyNames);
    std::optional<QVariant> property(int id, const QString &name);
    /// `timestamp`: the panel's X server time of the click (0 when it gives none).
    bool event(int id, const QString &eventId, uint timestamp = 0);
    /// Whether the panel should read the menu again; empty for an unknown id.
    std::optional<bool> aboutToShow(int id, const QString &reader = {});

Q_SIGNALS:
    /// A click's entry is about to run, with the click's X server time (0: the panel gave none;
    /// Plasma 5.27 gives none). A window the entry brings up asks for the focus at that time,
    /// which a window manager that prevents focus stealing honours.
    void clickTimeChanged(uint timestamp);
    /// That entry has run.
    void clickHandled();
    void layoutUpdated(uint revision, int parent);
    void itemsPropertiesUpdated(const QList<tunestead::DBusMenuItemProperties> &updated,
        const QList<tunestead::DBusMenuItemRemovedProperties> &removed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// What one reader on the bus holds of the menu.
    struct Reader
    {
        /// The menus whose entries it read and which have not changed since.
        QSet<int> readMenus;
        /// Submenus a read one level deep left out, to be named so that such a panel reads them
        /// before they open, and those already named since they last changed.
        QSet<int> unreadSubmenus;
        QSet<int> namedUnread;
    };

    Reader &readerNamed(const QString &name);
    QMenu *menuOf(int id) const;
    QAction *actionOf(int id) const;
    void watch(QMenu *menu, int id);
    QVariantMap propertiesOf(QAction *action);
    DBusMenuLayout layoutOf(int id, QMenu *menu, int depth, const QStringList &names, Reader &reader);
    void layoutChanged(int parentId);
    void propertiesChanged(QAction *action);
    void scheduleFlush();
    /// The ids of the menus the panel can reach now: the menu and the submenus of its entries.
    QSet<int> reachableMenus();
    void nameUnreadSubmenus();
    /// Sends what changed since the last time; whether anything had.
    bool flush();
    void forget(QAction *action);

    QPointer<QMenu> m_menu;
    QDBusConnection m_connection;
    DBusMenuAdaptor *m_adaptor = nullptr;
    friend class DBusMenuAdaptor;
    QString m_path;
    int m_nextId = 1;
    uint m_revision = 1;
    QHash<QAction *, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    /// The menus watched for changes, with the id of the entry that opens them (0: the menu itself).
    QHash<QMenu *, int> m_menuIds;
    /// What the panel was last given of each entry.
    QHash<int, QVariantMap> m_sent;
    QSet<int> m_changedLayouts;
    /// By unique bus name; a reader that leaves the bus is forgotten.
    QHash<QString, Reader> m_readers;
    QDBusServiceWatcher *m_readerWatch = nullptr;
    QSet<QAction *> m_changedActions;
    QSet<int> m_openMenus;
    bool m_flushScheduled = false;
};

/// The `com.canonical.dbusmenu` interface of a `DBusMenuExporter`.
class DBusMenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_CLASSINFO("D-Bus Introspection", ""
        "<interface name=\"com.canonical.dbusmenu\">"
        "<property name=\"Version\" type=\"u\" access=\"read\"/>"
        "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
        "<method name=\"GetLayout\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
        "<arg type=\"as\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/>"
        "<arg type=\"(ia{sv}av)\" direction=\"out\"/></method>"
        "<method name=\"GetGroupProperties\"><arg type=\"ai\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
        "<arg type=\"a(ia{sv})\" direction=\"out\"/></method>"
        "<method name=\"GetProperty\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"v\" direction=\"out\"/></method>"
        "<method name=\"Event\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"v\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/></method>"
        "<method name=\"EventGroup\"><arg type=\"a(isvu)\" direction=\"in\"/>"
        "<arg type=\"ai\" direction=\"out\"/></method>"
        "<method name=\"AboutToShow\"><arg type=\"i\" direction=\"in\"/><arg type=\"b\" direction=\"out\"/></method>"
        "<method name=\"AboutToShowGroup\"><arg type=\"ai\" direction=\"in\"/><arg type=\"ai\" direction=\"out\"/>"
        "<arg type=\"ai\" direction=\"out\"/></method>"
        "<signal name=\"ItemsPropertiesUpdated\"><arg type=\"a(ia{sv})\" direction=\"out\"/>"
        "<arg type=\"a(ias)\" direction=\"out\"/></signal>"
        "<signal name=\"LayoutUpdated\"><arg type=\"u\" direction=\"out\"/><arg type=\"i\" direction=\"out\"/></signal>"
        "<signal name=\"ItemActivationRequested\"><arg type=\"i\" direction=\"out\"/>"
        "<arg type=\"u\" direction=\"out\"/></signal>"
        "</interface>")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuAdaptor(DBusMenuExporter *exporter);

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, const QDBusMessage &message,
        tunestead::DBusMenuLayout &layout);
    QList<tunestead::DBusMenuItemProperties> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name, const QDBusMessage &message);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp, const QDBusMessage &message);
    QList<int> EventGroup(const QList<tunestead::DBusMenuEvent> &events);
    bool AboutToShow(int id, const QDBusMessage &message);
    QList<int> AboutToShowGroup(const QList<int> &ids, const QDBusMessage &message, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(
        const QList<tunestead::DBusMenuItemProperties> &updatedProps, const QList<tunestead::DBusMenuItemRemovedProperties> &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    void unknownId(int id, const QDBusMessage &message);

    DBusMenuExporter *m_exporter;
};

} // namespace tunestead
