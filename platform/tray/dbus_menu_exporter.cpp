/*
 * Publishes a QMenu tree over D-Bus so that a panel in another process can draw it and send clicks
 * back. DBusMenuAdaptor receives the bus calls and hands them to DBusMenuExporter, which gives
 * each QAction a number and uses 0 for the root menu. Changes in the tree arrive through an event
 * filter, gather in m_changedActions and m_changedLayouts, and leave as signals when flush runs
 * from the event loop or from aboutToShow. A Reader record per caller keeps which menus it has
 * read, while m_sent holds one property snapshot per entry for all callers.
 */
#include "platform/tray/dbus_menu_exporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include <algorithm>

namespace tunestead {

namespace {

QString kType() { return QStringLiteral("type"); }
QString kLabel() { return QStringLiteral("label"); }
QString kEnabled() { return QStringLiteral("enabled"); }
QString kVisible() { return QStringLiteral("visible"); }
QString kChildrenDisplay() { return QStringLiteral("children-display"); }
QString kSubmenu() { return QStringLiteral("submenu"); }
QString kAccessibleDesc() { return QStringLiteral("accessible-desc"); }
// Kept as a dynamic property on the QAction itself, so setting it raises the DynamicPropertyChange
// event that eventFilter listens for.
constexpr const char *kAccessibleDescriptionProperty = "dbusMenuAccessibleDescription";

QByteArray pngOf(const QIcon &icon)
{
    // The largest picture up to 32 pixels: a panel draws entry icons at 16 to 24.
    QSize size(16, 16);
    // Only widths are compared. With 16, 24 and 48 on offer the result is 24; with nothing between
    // 17 and 32 the request stays at 16.
    for (const QSize &available : icon.availableSizes()) {
        if (available.width() <= 32 && available.width() > size.width())
            size = available;
    }
    const QPixmap pixmap = icon.pixmap(size);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.toImage().save(&buffer, "PNG");
    return png;
}

QVariantMap only(const QVariantMap &properties, const QStringList &names)
{
    // An empty list of names asks for everything, not for nothing. Names the entry doesn't have
    // are left out of the answer without an error.
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString &name : names) {
        if (properties.contains(name))
            kept.insert(name, properties.value(name));
    }
    return kept;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(QMenu *menu, QDBusConnection connection, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_connection(std::move(connection))
{
    // Before the adaptor, which relays signals of these types.
    registerDBusTrayTypes();
    m_adaptor = new DBusMenuAdaptor(this);
    connect(this, &DBusMenuExporter::layoutUpdated, m_adaptor, &DBusMenuAdaptor::LayoutUpdated);
    connect(this, &DBusMenuExporter::itemsPropertiesUpdated, m_adaptor, &DBusMenuAdaptor::ItemsPropertiesUpdated);
    // A unique bus name belongs to one connection. When it goes, its Reader record is dropped
    // together with the watch, so neither piles up as panels come and go.
    m_readerWatch = new QDBusServiceWatcher(this);
    m_readerWatch->setConnection(m_connection);
    m_readerWatch->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_readerWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &name) {
        m_readers.remove(name);
        m_readerWatch->removeWatchedService(name);
    });
    if (m_menu)
        watch(m_menu, 0);
}

DBusMenuExporter::~DBusMenuExporter()
{
    unexport();
    // m_menuIds holds raw pointers, but watch removes a menu from it when that menu is destroyed,
    // so the keys left here are still alive.
    for (auto it = m_menuIds.cbegin(); it != m_menuIds.cend(); ++it)
        it.key()->removeEventFilter(this);
}

bool DBusMenuExporter::exportAt(const QString &path)
{
    // One path is held at a time: the old one is given up first. If registering fails, m_path
    // stays empty and a later unexport does nothing.
    unexport();
    if (!m_connection.registerObject(path, this, QDBusConnection::ExportAdaptors))
        return false;
    m_path = path;
    return true;
}

void DBusMenuExporter::forgetReaders()
{
    // With its record gone, a caller counts as having read nothing, so its next aboutToShow
    // answers that the menu must be read again.
    m_readers.clear();
}

// Finds the record of a caller, or starts an empty one. The reference points into m_readers, so
// finish with it before adding another name.
DBusMenuExporter::Reader &DBusMenuExporter::readerNamed(const QString &name)
{
    const auto known = m_readers.find(name);
    if (known != m_readers.end())
        return *known;
    // A panel that ends leaves the bus with its copy: the next one holds nothing of it.
    if (name.startsWith(u':'))
        m_readerWatch->addWatchedService(name);
    return *m_readers.insert(name, {});
}

void DBusMenuExporter::unexport()
{
    if (m_path.isEmpty())
        return;
    m_connection.unregisterObject(m_path);
    m_path.clear();
}

// Turns Qt's mnemonic marks into the menu protocol's: "&" becomes "_", "&&" becomes a plain "&",
// and a real underscore is doubled so it isn't taken for a mark. "Save && E&xit_now" gives "Save &
// E_xit__now".
QString DBusMenuExporter::label(const QString &text)
{
    QString made;
    made.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'&') {
            // The pair is consumed together, which settles runs from the left: "&&&File" gives
            // "&_File".
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                made += u'&';
                ++i;
            } else {
                made += u'_';
            }
        } else if (c == u'_') {
            made += QStringLiteral("__");
        } else {
            made += c;
        }
    }
    return made;
}

void DBusMenuExporter::setAccessibleDescription(QAction *action, const QString &description)
{
    // An invalid QVariant removes the dynamic property, so an empty description leaves nothing
    // behind and spokenText falls back to the entry's text.
    if (accessibleDescription(action) != description)
        action->setProperty(kAccessibleDescriptionProperty, description.isEmpty() ? QVariant() : QVariant(description));
}

QString DBusMenuExporter::accessibleDescription(const QAction *action)
{
    return action->property(kAccessibleDescriptionProperty).toString();
}

QString DBusMenuExporter::spokenText(const QAction *action)
{
    const QString description = accessibleDescription(action);
    if (!description.isEmpty())
        return description;
    // The words shown: the text without its mnemonic marks ("&&" shows one "&").
    QString shown;
    const QString text = action->text();
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the mark and takes the character after it as it stands, so "E&xit" gives "Exit".
        // An "&" at the very end has nothing to mark and is kept.
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

// Numbers an entry the first time it is met and keeps that number for the entry's life. The
// counter only goes up here, so a panel holding the number of a destroyed entry gets an unknown
// id, not another entry.
int DBusMenuExporter::idOf(QAction *action)
{
    if (!action)
        return -1;
    const auto known = m_ids.constFind(action);
    if (known != m_ids.cend())
        return *known;
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    // The pointer is captured only as a lookup key; by the time destroyed is emitted the QAction
    // part is already gone and must not be called.
    connect(action, &QObject::destroyed, this, [this, action] { forget(action); });
    // A description set alone is no change of the action's own.
    action->installEventFilter(this);
    return id;
}

// Clears every trace of a destroyed entry. Leaving it in m_changedActions would make flush read a
// dangling pointer.
void DBusMenuExporter::forget(QAction *action)
{
    const int id = m_ids.take(action);
    m_actions.remove(id);
    m_sent.remove(id);
    for (Reader &reader : m_readers) {
        reader.readMenus.remove(id);
        reader.unreadSubmenus.remove(id);
        reader.namedUnread.remove(id);
    }
    m_changedActions.remove(action);
}

QAction *DBusMenuExporter::actionOf(int id) const
{
    return m_actions.value(id);
}

QMenu *DBusMenuExporter::menuOf(int id) const
{
    if (id == 0)
        return m_menu;
    QAction *action = actionOf(id);
    return action ? action->menu() : nullptr;
}

// Records the menu under the id of the entry that opens it and descends into its submenus. Calling
// it again for a known menu updates the id but must not connect destroyed a second time.
void DBusMenuExporter::watch(QMenu *menu, int id)
{
    const bool known = m_menuIds.contains(menu);
    m_menuIds.insert(menu, id);
    if (!known) {
        menu->installEventFilter(this);
        connect(menu, &QObject::destroyed, this, [this, menu] { m_menuIds.remove(menu); });
    }
    for (QAction *action : menu->actions()) {
        if (QMenu *submenu = action->menu())
            watch(submenu, idOf(action));
    }
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::DynamicPropertyChange) {
        auto *action = qobject_cast<QAction *>(watched);
        if (action && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == kAccessibleDescriptionProperty)
            propertiesChanged(action);
        return QObject::eventFilter(watched, event);
    }
    if (type != QEvent::ActionAdded && type != QEvent::ActionRemoved && type != QEvent::ActionChanged)
        return QObject::eventFilter(watched, event);
    // An entry is told of its own change too; its menu is told the same right after.
    auto *menu = qobject_cast<QMenu *>(watched);
    if (!menu)
        return QObject::eventFilter(watched, event);
    QAction *action = static_cast<QActionEvent *>(event)->action();
    if (type == QEvent::ActionChanged) {
        propertiesChanged(action);
        // An entry that now opens another submenu shows other entries.
        QMenu *submenu = action->menu();
        // The two defaults differ on purpose: when neither the submenu nor the entry is known, -1
        // against -2 still counts as a change, so the submenu gets watched.
        if (submenu && m_menuIds.value(submenu, -1) != m_ids.value(action, -2)) {
            watch(submenu, idOf(action));
            layoutChanged(idOf(action));
        }
    } else {
        if (type == QEvent::ActionAdded) {
            if (QMenu *submenu = action->menu())
                watch(submenu, idOf(action));
        }
        // Only notes which menu changed. Its entries are read later, in flush or when a panel
        // asks, once the tree has settled.
        layoutChanged(m_menuIds.value(menu, 0));
    }
    return QObject::eventFilter(watched, event);
}

QVariantMap DBusMenuExporter::propertiesOf(QAction *action)
{
    QVariantMap properties;
    // A separator with text is sent as a disabled label, for example "Recent" with enabled false.
    // One without text carries just its type and visibility.
    const bool heading = action->isSeparator() && !action->text().isEmpty();
    if (action->isSeparator() && !heading) {
        properties.insert(kType(), QStringLiteral("separator"));
    } else {
        properties.insert(kLabel(), label(action->text()));
        // A section heading is no command: its text stands, greyed out.
        properties.insert(kEnabled(), action->isEnabled() && !heading);
        if (action->isCheckable()) {
            // An action group that allows one choice at a time is drawn with radio marks; a
            // checkable entry outside such a group gets a checkmark.
            const bool exclusive = action->actionGroup() && action->actionGroup()->isExclusive();
            properties.insert(QStringLiteral("toggle-type"),
                exclusive ? QStringLiteral("radio") : QStringLiteral("checkmark"));
            properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
        }
        if (action->menu())
            properties.insert(kChildrenDisplay(), kSubmenu());
        // Always sent: a panel keeps the last description it was given, so an entry whose sign
        // went would go on being read with it.
        properties.insert(kAccessibleDesc(), spokenText(action));
        if (!action->icon().isNull() && action->isIconVisibleInMenu())
            properties.insert(QStringLiteral("icon-data"), pngOf(action->icon()));
    }
    properties.insert(kVisible(), action->isVisible());
    return properties;
}

// Builds the answer for one entry and recurses into its menu. Depth 0 gives the entry alone, 1
// adds its direct children, and a negative depth is passed down unchanged and so reaches every
// level.
DBusMenuLayout DBusMenuExporter::layoutOf(int id, QMenu *menu, int depth, const QStringList &names, Reader &reader)
{
    DBusMenuLayout item;
    item.id = id;
    if (id == 0) {
        item.properties = only({ { kChildrenDisplay(), kSubmenu() } }, names);
    } else if (QAction *action = actionOf(id)) {
        const QVariantMap properties = propertiesOf(action);
        // The full set is stored even when the caller asked for a few names, because flush
        // compares full sets.
        m_sent.insert(id, properties);
        item.properties = only(properties, names);
    }
    if (!menu || depth == 0)
        return item;
    if (!m_menuIds.contains(menu))
        watch(menu, id);
    // Reached only when the children are about to be listed, so a menu cut off by the depth isn't
    // counted as read.
    reader.readMenus.insert(id);
    for (QAction *action : menu->actions()) {
        const int child = idOf(action);
        // At depth 1 the children come back without their own entries. Those that open a submenu
        // this reader hasn't read are noted for nameUnreadSubmenus. Reading the root with depth 2
        // notes the submenus two levels down instead.
        if (depth == 1 && action->menu() && !reader.readMenus.contains(child))
            reader.unreadSubmenus.insert(child);
        item.children.append(layoutOf(child, action->menu(), depth < 0 ? depth : depth - 1, names, reader));
    }
    return item;
}

uint DBusMenuExporter::getLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
    DBusMenuLayout &layout, bool &known, const QString &reader)
{
    known = parentId == 0 ? bool(m_menu) : actionOf(parentId) != nullptr;
    // For an unknown id the layout is left untouched and no reader record is made; the caller
    // turns known into an error reply.
    if (!known)
        return m_revision;
    Reader &copy = readerNamed(reader);
    layout = layoutOf(parentId, menuOf(parentId), recursionDepth, propertyNames, copy);
    // Queued so that the signals follow the reply to this call and the panel already knows the ids
    // they name.
    if (!copy.unreadSubmenus.isEmpty())
        QMetaObject::invokeMethod(this, [this] { nameUnreadSubmenus(); }, Qt::QueuedConnection);
    return m_revision;
}

void DBusMenuExporter::nameUnreadSubmenus()
{
    // Plasma reads one level at a time and fills a submenu only once it has opened, placed at the
    // size of an empty one: near the screen's edge it then grows off it. Named now, each is read
    // before it opens. Once each to each reader until it changes, so a panel that reads nothing
    // on a signal naming a menu it never opened is not told again and again. A signal reaches
    // every reader: one names a submenu to all that left it out.
    const QSet<int> reachable = reachableMenus();
    QSet<int> named;
    for (Reader &reader : m_readers) {
        // Taking the set out empties it, so several queued calls from several reads name each
        // submenu once. An id is dropped if its menu has left the tree, has been read since, or
        // was already named to this reader.
        for (const int id : std::exchange(reader.unreadSubmenus, {})) {
            if (reachable.contains(id) && !reader.readMenus.contains(id) && !reader.namedUnread.contains(id)) {
                reader.namedUnread.insert(id);
                named.insert(id);
            }
        }
    }
    // A set has no fixed order; sorting makes the signals go out by ascending id. From revision 7,
    // submenus 3 and 5 are announced as 8 for 3 and 9 for 5.
    QList<int> ordered(named.cbegin(), named.cend());
    std::sort(ordered.begin(), ordered.end());
    for (const int id : std::as_const(ordered))
        Q_EMIT layoutUpdated(++m_revision, id);
}

DBusMenuItemPropertiesList DBusMenuExporter::groupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    DBusMenuItemPropertiesList items;
    // Unknown ids are left out, so the answer may be shorter than the request.
    for (const int id : ids) {
        if (id == 0) {
            items.append({ 0, only({ { kChildrenDisplay(), kSubmenu() } }, propertyNames) });
        } else if (QAction *action = actionOf(id)) {
            const QVariantMap properties = propertiesOf(action);
            m_sent.insert(id, properties);
            items.append({ id, only(properties, propertyNames) });
        }
    }
    return items;
}

// Two kinds of absence are kept apart: nullopt means no such entry, while an invalid QVariant
// means the entry exists without that property.
std::optional<QVariant> DBusMenuExporter::property(int id, const QString &name)
{
    if (id == 0)
        return name == kChildrenDisplay() ? QVariant(kSubmenu()) : QVariant();
    QAction *action = actionOf(id);
    if (!action)
        return std::nullopt;
    return propertiesOf(action).value(name);
}

// Returns false only for an unknown id. Event names other than the three handled here are accepted
// and do nothing.
bool DBusMenuExporter::event(int id, const QString &eventId, uint timestamp)
{
    QAction *action = actionOf(id);
    if (id != 0 && !action)
        return false;
    QMenu *menu = menuOf(id);
    if (eventId == u"clicked") {
        // A chosen entry closes the panel's menu, which some panels never say.
        if (!action || !action->menu()) {
            // The set is copied and emptied before the signals go out, since a slot on aboutToHide
            // may lead back here and change m_openMenus during the loop.
            const QList<int> open(m_openMenus.cbegin(), m_openMenus.cend());
            m_openMenus.clear();
            for (const int openID : open) {
                if (QMenu *shown = menuOf(openID))
                    Q_EMIT shown->aboutToHide();
            }
        }
        // After the answer: the entry may open a window or end the program.
        if (action && action->isEnabled() && !action->isSeparator() && !action->menu()) {
            // The entry may be destroyed before the queued call runs; the guard then reads null
            // and none of the three steps below happens.
            const QPointer<QAction> guarded(action);
            QMetaObject::invokeMethod(
                this,
                [this, guarded, timestamp] {
                    if (!guarded)
                        return;
                    // The timestamp goes out before the trigger so that whatever the entry starts
                    // can already use it; clickHandled marks the end.
                    Q_EMIT clickTimeChanged(timestamp);
                    guarded->trigger();
                    Q_EMIT clickHandled();
                },
                Qt::QueuedConnection);
        }
    } else if (eventId == u"opened") {
        // A panel may call aboutToShow and then also send "opened". The id is in m_openMenus by
        // then, so the menu isn't told twice.
        if (menu && !m_openMenus.contains(id)) {
            m_openMenus.insert(id);
            Q_EMIT menu->aboutToShow();
        }
    } else if (eventId == u"closed") {
        // The removal succeeds only for a menu marked as open, so a "closed" that follows a click
        // emits nothing more.
        if (menu && m_openMenus.remove(id))
            Q_EMIT menu->aboutToHide();
    }
    return true;
}

// Lets the program fill the menu, then tells the caller whether to read it again. If a slot adds
// an entry here, layoutChanged takes the menu out of readMenus, and the answer is true even for a
// panel that had read it.
std::optional<bool> DBusMenuExporter::aboutToShow(int id, const QString &reader)
{
    QMenu *menu = menuOf(id);
    if (!menu)
        return std::nullopt;
    m_openMenus.insert(id);
    Q_EMIT menu->aboutToShow();
    // What opening changed goes out now. A panel that keeps a copy of each submenu reads one
    // again only when told to, here or by a signal naming it.
    flush();
    const bool stale = !readerNamed(reader).readMenus.contains(id);
    if (stale) {
        // Once answered, the menu is named once more: a panel that reads a menu on this answer
        // skips the next signal naming it, which must not be one that tells of a later change.
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                // Checked again because the menu may have left the tree between the answer and
                // this call.
                if (reachableMenus().contains(id))
                    Q_EMIT layoutUpdated(++m_revision, id);
            },
            Qt::QueuedConnection);
    }
    return stale;
}

void DBusMenuExporter::layoutChanged(int parentId)
{
    m_changedLayouts.insert(parentId);
    // Each reader's copy is now out of date. Clearing namedUnread as well allows the submenu to be
    // named to that reader once more.
    for (Reader &reader : m_readers) {
        reader.readMenus.remove(parentId);
        reader.namedUnread.remove(parentId);
    }
    scheduleFlush();
}

// Collects the ids of the menus that can still be reached from the root, the root's 0 included. An
// id already visited is skipped, and without a root menu the set is empty.
QSet<int> DBusMenuExporter::reachableMenus()
{
    QSet<int> reached;
    if (!m_menu)
        return reached;
    QList<std::pair<int, QMenu *>> pending { { 0, m_menu.data() } };
    while (!pending.isEmpty()) {
        const auto [id, menu] = pending.takeLast();
        if (reached.contains(id))
            continue;
        reached.insert(id);
        for (QAction *action : menu->actions()) {
            if (QMenu *submenu = action->menu())
                pending.append({ idOf(action), submenu });
        }
    }
    return reached;
}

void DBusMenuExporter::propertiesChanged(QAction *action)
{
    // An entry without an id has not been sent to a panel, so there is nothing to correct.
    if (!m_ids.contains(action))
        return;
    m_changedActions.insert(action);
    scheduleFlush();
}

void DBusMenuExporter::scheduleFlush()
{
    // Many changes in one go share a single flush: ten entries added in a loop name their menu
    // once, not ten times.
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

bool DBusMenuExporter::flush()
{
    // Reset first, so a change made by a slot during this run schedules another. When aboutToShow
    // calls flush directly, a run queued earlier still comes and finds the sets empty unless
    // something new has changed.
    m_flushScheduled = false;
    DBusMenuItemPropertiesList updated;
    DBusMenuItemRemovedPropertiesList removed;
    for (QAction *action : std::as_const(m_changedActions)) {
        const int id = m_ids.value(action, -1);
        // Entries whose properties were never sent are skipped: a panel will get the current
        // values when it first asks.
        if (id < 0 || !m_sent.contains(id))
            continue;
        const QVariantMap now = propertiesOf(action);
        const QVariantMap before = m_sent.value(id);
        if (now == before)
            continue;
        DBusMenuItemProperties changed { id, {} };
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            // Only differences are sent. If the label went from "Play" to "Pause" and the rest
            // stayed, the update carries the label alone. A new key counts too, as the missing old
            // value reads as invalid.
            if (before.value(it.key()) != it.value())
                changed.properties.insert(it.key(), it.value());
        }
        DBusMenuItemRemovedProperties gone { id, {} };
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            // A property that vanished is reported by name, such as children-display after an
            // entry lost its submenu.
            if (!now.contains(it.key()))
                gone.names.append(it.key());
        }
        if (!changed.properties.isEmpty())
            updated.append(changed);
        if (!gone.names.isEmpty())
            removed.append(gone);
        m_sent.insert(id, now);
    }
    m_changedActions.clear();
    const bool propertiesChanged = !updated.isEmpty() || !removed.isEmpty();
    if (propertiesChanged)
        Q_EMIT itemsPropertiesUpdated(updated, removed);

    // Taken out before the signals below, so a change that a slot causes meanwhile is kept for the
    // next flush.
    const QSet<int> layouts = std::exchange(m_changedLayouts, {});
    if (layouts.isEmpty())
        return propertiesChanged;
    // Each menu that changed is named: a panel that re-reads only the menu a signal names, one
    // level deep, would keep a stale copy of a submenu told about as a change of the root. A
    // menu that left with its entry is the panel's no more.
    const QSet<int> reachable = reachableMenus();
    QList<int> announced;
    for (const int id : layouts) {
        if (reachable.contains(id))
            announced.append(id);
    }
    std::sort(announced.begin(), announced.end());
    for (const int id : std::as_const(announced)) {
        ++m_revision;
        Q_EMIT layoutUpdated(m_revision, id);
    }
    // True when at least one signal went out.
    return propertiesChanged || !announced.isEmpty();
}

// Being a child of the exporter is what attaches the adaptor: registering the object with
// ExportAdaptors publishes it.
DBusMenuAdaptor::DBusMenuAdaptor(DBusMenuExporter *exporter)
    : QDBusAbstractAdaptor(exporter)
    , m_exporter(exporter)
{
}

QString DBusMenuAdaptor::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

void DBusMenuAdaptor::unknownId(int id, const QDBusMessage &message)
{
    // Marking the reply as delayed stops Qt from sending the slot's return value, so the caller
    // gets just the error. The values the slots return after this call are placeholders.
    message.setDelayedReply(true);
    m_exporter->m_connection.send(
        message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry has the id %1").arg(id)));
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
    const QDBusMessage &message, DBusMenuLayout &layout)
{
    bool known = false;
    // On a bus message the service is the sender's name, which selects the Reader record.
    const uint revision
        = m_exporter->getLayout(parentId, recursionDepth, propertyNames, layout, known, message.service());
    if (!known)
        unknownId(parentId, message);
    return revision;
}

DBusMenuItemPropertiesList DBusMenuAdaptor::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    return m_exporter->groupProperties(ids, propertyNames);
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString &name, const QDBusMessage &message)
{
    const std::optional<QVariant> value = m_exporter->property(id, name);
    if (!value) {
        unknownId(id, message);
        return QDBusVariant(QVariant(0));
    }
    // D-Bus cannot carry an invalid QVariant, so a property the entry doesn't have is answered
    // with an empty string.
    return QDBusVariant(value->isValid() ? *value : QVariant(QString()));
}

void DBusMenuAdaptor::Event(
    int id, const QString &eventId, const QDBusVariant &data, uint timestamp, const QDBusMessage &message)
{
    Q_UNUSED(data)
    if (!m_exporter->event(id, eventId, timestamp))
        unknownId(id, message);
}

// One bad id doesn't stop the rest: known entries still get their events, and the unknown ids are
// handed back in place of an error reply.
QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEventList &events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events) {
        if (!m_exporter->event(event.id, event.eventId, event.timestamp))
            idErrors.append(event.id);
    }
    return idErrors;
}

bool DBusMenuAdaptor::AboutToShow(int id, const QDBusMessage &message)
{
    const std::optional<bool> changed = m_exporter->aboutToShow(id, message.service());
    if (!changed)
        unknownId(id, message);
    return changed.value_or(false);
}

// Each id is opened in turn as by AboutToShow. With ids 3, 5 and 9, where 3 is stale, 5 already
// read and 9 unknown, the result is 3 and idErrors holds 9.
QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int> &ids, const QDBusMessage &message, QList<int> &idErrors)
{
    QList<int> updatesNeeded;
    for (const int id : ids) {
        const std::optional<bool> changed = m_exporter->aboutToShow(id, message.service());
        if (!changed)
            idErrors.append(id);
        else if (*changed)
            updatesNeeded.append(id);
    }
    return updatesNeeded;
}

} // namespace tunestead

#include "moc_dbus_menu_exporter.cpp"
