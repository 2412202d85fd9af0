#include "platform/tray/dbus_menu_exporter.h"
#include "platform/tray/fake_status_notifier_watcher.h"
#include "platform/tray/status_notifier_item.h"
#include "platform/tray/system_tray.h"
#include "platform/tray/x11_tray_watch.h"
#include "testing/private_session_bus.h"
#include "testing/private_x_display.h"
#include "testing/test_registry.h"

#include <QAction>
#include <QDBusConnection>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 10000;

QIcon redIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

// A private bus with the program's connection and the panel's, which puts up the watcher.
struct BusHarness
{
    BusHarness()
    {
        const QString failure = bus.start();
        if (!failure.isEmpty())
            qFatal("%s", qPrintable(failure));
        program = QDBusConnection::connectToBus(bus.address(), u"tray-test-program-%1"_s.arg(++count));
        panel = std::make_unique<FakeStatusNotifierWatcher>(bus.address());
    }

    ~BusHarness()
    {
        panel.reset();
        QDBusConnection::disconnectFromBus(program.name());
    }

    // A menu exported at /MenuBar on the program's connection, read by the panel by that name.
    DBusMenuExporter &exportMenu(QMenu *menu)
    {
        exporter = std::make_unique<DBusMenuExporter>(menu, program);
        if (!exporter->exportAt(u"/MenuBar"_s))
            qFatal("the menu could not be exported");
        panel->items = { program.baseService() };
        return *exporter;
    }

    inline static int count = 0;
    PrivateSessionBus bus;
    QDBusConnection program { QString() };
    std::unique_ptr<FakeStatusNotifierWatcher> panel;
    std::unique_ptr<DBusMenuExporter> exporter;
};

} // namespace

class DBusMenuExporterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void thePanelReadsTheMenuAsItIs()
    {
        BusHarness h;
        QMenu menu;
        menu.addAction(u"Start &listening"_s);
        menu.addAction(u"Rock && Roll_Radio"_s);
        menu.addSeparator();
        menu.addSection(u"Recent Tracks"_s);
        QMenu *row = menu.addMenu(redIcon(), u"Teardrop — Massive Attack"_s);
        row->addAction(u"Like track"_s);
        menu.addAction(u"No recent tracks"_s)->setEnabled(false);
        QAction *check = menu.addAction(u"Start at login"_s);
        check->setCheckable(true);
        check->setChecked(true);
        QAction *hidden = menu.addAction(u"Hidden"_s);
        hidden->setVisible(false);
        h.exportMenu(&menu);

        const DBusMenuLayout layout = h.panel->layout();
        QCOMPARE(layout.id, 0);
        QCOMPARE(layout.properties.value(u"children-display"_s).toString(), u"submenu"_s);
        // A heading with text is a disabled entry with that text, not a bare separator.
        QCOMPARE(layoutLines(layout),
            (QStringList { u"Start _listening"_s, u"Rock & Roll__Radio"_s, u"—"_s, u"[Recent Tracks]"_s,
                u"Teardrop — Massive Attack ›"_s, u"  Like track"_s, u"[No recent tracks]"_s, u"Start at login"_s,
                u"[Hidden]"_s }));
        const QList<DBusMenuLayout> &entries = layout.children;
        QVERIFY(!entries.at(4).properties.value(u"icon-data"_s).toByteArray().isEmpty());
        QCOMPARE(QImage::fromData(entries.at(4).properties.value(u"icon-data"_s).toByteArray(), "PNG")
                     .pixelColor(8, 8),
            QColor(Qt::red));
        QCOMPARE(entries.at(6).properties.value(u"toggle-type"_s).toString(), u"checkmark"_s);
        QCOMPARE(entries.at(6).properties.value(u"toggle-state"_s).toInt(), 1);
        QCOMPARE(entries.at(7).properties.value(u"visible"_s).toBool(), false);

        // A part of it, and single entries.
        const QDBusMessage part = h.panel->callMenu(u"GetLayout"_s, { entries.at(4).id, 0, QStringList() });
        DBusMenuLayout rowOnly;
        part.arguments().value(1).value<QDBusArgument>() >> rowOnly;
        QCOMPARE(rowOnly.id, entries.at(4).id);
        QVERIFY(rowOnly.children.isEmpty());
        const QDBusMessage label
            = h.panel->callMenu(u"GetProperty"_s, { entries.at(0).id, u"label"_s });
        QCOMPARE(label.arguments().value(0).value<QDBusVariant>().variant().toString(), u"Start _listening"_s);
        QCOMPARE(h.panel->callMenu(u"GetLayout"_s, { 999, -1, QStringList() }).type(), QDBusMessage::ErrorMessage);
        const QDBusMessage version = h.panel->call(h.program.baseService(), u"/MenuBar"_s,
            u"org.freedesktop.DBus.Properties"_s, u"Get"_s, { u"com.canonical.dbusmenu"_s, u"Version"_s });
        QCOMPARE(version.arguments().value(0).value<QDBusVariant>().variant().toUInt(), 3u);
    }

    // A click's X server time reaches the entry it runs (a window it brings up asks for the focus
    // at that time), alone or in a group of events, and serves that click only.
    void aClickCarriesItsTimeToTheEntry_data()
    {
        QTest::addColumn<bool>("grouped");
        QTest::newRow("Event") << false;
        QTest::newRow("EventGroup") << true;
    }

    void aClickCarriesItsTimeToTheEntry()
    {
        QFETCH(bool, grouped);
        BusHarness h;
        QMenu menu;
        QAction *show = menu.addAction(u"Show window"_s);
        h.exportMenu(&menu);
        const int id = entryID(h.panel->layout(), u"Show window"_s);
        QList<uint> timeAtTrigger;
        uint time = 0;
        QObject::connect(h.exporter.get(), &DBusMenuExporter::clickTimeChanged, [&time](uint at) { time = at; });
        QObject::connect(h.exporter.get(), &DBusMenuExporter::clickHandled, [&time] { time = 0; });
        QObject::connect(show, &QAction::triggered, [&] { timeAtTrigger << time; });
        const QVariant data = QVariant::fromValue(QDBusVariant(QVariant(0)));
        if (grouped) {
            DBusMenuEventList events { { id, u"clicked"_s, QDBusVariant(QVariant(0)), 4242u } };
            h.panel->callMenu(u"EventGroup"_s, { QVariant::fromValue(events) });
        } else {
            h.panel->callMenu(u"Event"_s, { id, u"clicked"_s, data, 4242u });
        }
        QTRY_COMPARE(timeAtTrigger, QList<uint> { 4242u });
        QCOMPARE(time, 0u);
    }

    void idsHoldWhileTheEntriesStand()
    {
        BusHarness h;
        QMenu menu;
        QAction *start = menu.addAction(u"Start listening"_s);
        QMenu *row = menu.addMenu(u"Teardrop"_s);
        QAction *like = row->addAction(u"Like track"_s);
        int liked = 0;
        connect(like, &QAction::triggered, &menu, [&] { ++liked; });
        DBusMenuExporter &exporter = h.exportMenu(&menu);
        QSignalSpy layouts(&exporter, &DBusMenuExporter::layoutUpdated);

        const DBusMenuLayout before = h.panel->layout();
        const int likeID = entryID(before, u"Like track"_s);
        QCOMPARE(likeID, exporter.idOf(like));
        // Entries come and go around it: one change, one signal, and the ids stay.
        menu.insertAction(start, new QAction(u"Restarting listening…"_s, &menu));
        QTRY_COMPARE(layouts.size(), 1);
        QCOMPARE(layouts.at(0).at(1).toInt(), 0);
        const DBusMenuLayout after = h.panel->layout();
        QCOMPARE(entryID(after, u"Like track"_s), likeID);
        QCOMPARE(entryID(after, u"Start listening"_s), entryID(before, u"Start listening"_s));

        QVERIFY(h.panel->click(likeID));
        QTRY_COMPARE(liked, 1);
        // A text that changes is a property update, not a new layout.
        QSignalSpy properties(&exporter, &DBusMenuExporter::itemsPropertiesUpdated);
        start->setText(u"Stop listening"_s);
        QTRY_COMPARE(properties.size(), 1);
        const auto updated = properties.at(0).at(0).value<DBusMenuItemPropertiesList>();
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.at(0).id, exporter.idOf(start));
        QCOMPARE(updated.at(0).properties.value(u"label"_s).toString(), u"Stop listening"_s);
        QCOMPARE(layouts.size(), 1);
        // An entry that went has no id the panel could click.
        delete like;
        QVERIFY(!h.panel->click(likeID));
        QCOMPARE(liked, 1);
    }

    // What a screen reader says of an entry whose text holds a sign drawn for the eye goes as its
    // `accessible-desc`, and follows as it changes, also alone; every other entry carries the words
    // it shows, so a panel that keeps the last description it had never reads a sign that went.
    void anEntryIsDescribedWithoutItsSigns()
    {
        BusHarness h;
        QMenu menu;
        QAction *row = menu.addAction(u"Teardrop ◷ — Massive Attack"_s);
        menu.addAction(u"Xtal — Aphex Twin"_s);
        menu.addAction(u"&Quit Rock && Roll"_s);
        DBusMenuExporter::setAccessibleDescription(row, u"Teardrop — Massive Attack"_s);
        DBusMenuExporter &exporter = h.exportMenu(&menu);
        const auto described = [&h](int index) {
            return h.panel->layout().children.at(index).properties.value(u"accessible-desc"_s);
        };
        QCOMPARE(described(0).toString(), u"Teardrop — Massive Attack"_s);
        QCOMPARE(described(1).toString(), u"Xtal — Aphex Twin"_s);
        QCOMPARE(described(2).toString(), u"Quit Rock & Roll"_s);

        QSignalSpy properties(&exporter, &DBusMenuExporter::itemsPropertiesUpdated);
        DBusMenuExporter::setAccessibleDescription(row, u"Teardrop, sending — Massive Attack"_s);
        QTRY_COMPARE(properties.size(), 1);
        const auto updated = properties.at(0).at(0).value<DBusMenuItemPropertiesList>();
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.at(0).properties,
            (QVariantMap { { u"accessible-desc"_s, u"Teardrop, sending — Massive Attack"_s } }));
        row->setText(u"Teardrop — Massive Attack"_s);
        DBusMenuExporter::setAccessibleDescription(row, QString());
        QTRY_COMPARE(properties.size(), 2);
        const auto words = properties.at(1).at(0).value<DBusMenuItemPropertiesList>();
        QCOMPARE(words.size(), 1);
        QCOMPARE(words.at(0).properties.value(u"accessible-desc"_s).toString(), u"Teardrop — Massive Attack"_s);
        QVERIFY(properties.at(1).at(1).value<DBusMenuItemRemovedPropertiesList>().isEmpty());
    }

    void aboutToShowSaysWhetherTheMenuChanged()
    {
        BusHarness h;
        QMenu menu;
        menu.addAction(u"Start listening"_s);
        int shown = 0;
        int hidden = 0;
        connect(&menu, &QMenu::aboutToShow, &menu, [&] {
            if (++shown == 1)
                menu.addAction(u"Add your AudD API token in Settings…"_s);
        });
        connect(&menu, &QMenu::aboutToHide, &menu, [&] { ++hidden; });
        h.exportMenu(&menu);
        h.panel->layout();

        QVERIFY(h.panel->aboutToShow());
        QCOMPARE(shown, 1);
        // Told so, the panel reads it again; then it is as the panel has it.
        h.panel->layout();
        QVERIFY(!h.panel->aboutToShow());
        QCOMPARE(shown, 2);
        // The panel's "opened" after its AboutToShow shows nothing twice; "closed" closes.
        h.panel->callMenu(u"Event"_s, { 0, u"opened"_s, QVariant::fromValue(QDBusVariant(QVariant(0))), 0u });
        QCOMPARE(shown, 2);
        h.panel->callMenu(u"Event"_s, { 0, u"closed"_s, QVariant::fromValue(QDBusVariant(QVariant(0))), 0u });
        QCOMPARE(hidden, 1);
        // A panel that says nothing when it closes its menu after a choice: the choice closed it.
        QVERIFY(!h.panel->aboutToShow());
        QVERIFY(h.panel->click(h.exporter->idOf(menu.actions().first())));
        QCOMPARE(hidden, 2);
        QCOMPARE(layoutLines(h.panel->layout()),
            (QStringList { u"Start listening"_s, u"Add your AudD API token in Settings…"_s }));
    }

    // What Plasma does: it reads a submenu one level deep when it first opens it, when
    // `AboutToShow` says so or when a `LayoutUpdated` names it, and never the whole menu again.
    void aChangeInsideASubmenuIsAnnouncedForThatSubmenu()
    {
        BusHarness h;
        QMenu menu;
        menu.addAction(u"Start listening"_s);
        QMenu *row = menu.addMenu(u"Teardrop — Massive Attack"_s);
        QAction *like = row->addAction(u"Like track"_s);
        QMenu *forget = row->addMenu(u"Forget track"_s);
        forget->addAction(u"Yes, forget it"_s);
        QMenu *gone = menu.addMenu(u"Xtal — Aphex Twin"_s);
        gone->addAction(u"Like track"_s);
        DBusMenuExporter &exporter = h.exportMenu(&menu);
        const int rowID = exporter.idOf(row->menuAction());
        const int forgetID = exporter.idOf(forget->menuAction());
        CachingPanel panel(*h.panel);
        QSignalSpy layouts(&exporter, &DBusMenuExporter::layoutUpdated);
        const auto parents = [&layouts] {
            QList<int> named;
            for (const QList<QVariant> &signal : std::as_const(layouts))
                named << signal.at(1).toInt();
            return named;
        };

        // Never read: the menu is read as it opens and named once after the answer, which the
        // panel skips; each submenu a read left out is named, so that it is read before it opens.
        panel.open();
        panel.open(rowID);
        panel.open(forgetID);
        const int goneID = exporter.idOf(gone->menuAction());
        QCOMPARE(parents(), (QList<int> { 0, rowID, goneID, forgetID }));
        layouts.clear();
        QCOMPARE(panel.lines(),
            (QStringList { u"Start listening"_s, u"Teardrop — Massive Attack ›"_s, u"  Like track"_s,
                u"  Forget track ›"_s, u"    Yes, forget it"_s, u"Xtal — Aphex Twin ›"_s, u"  Like track"_s }));
        // Read and unchanged: nothing to read again.
        QVERIFY(!h.panel->aboutToShow(rowID));
        QTest::qWait(20);
        QCOMPARE(parents(), QList<int> {});

        // A change in the submenu is told for the submenu, one in the submenu's submenu for that
        // one; a text that changes is a property of the entry.
        row->addAction(u"♥ Liked!"_s)->setEnabled(false);
        forget->addAction(u"Sure?"_s);
        like->setText(u"Unlike track"_s);
        QTRY_COMPARE(parents(), (QList<int> { rowID, forgetID }));
        layouts.clear();
        panel.settle();
        QCOMPARE(panel.lines(rowID),
            (QStringList { u"Unlike track"_s, u"Forget track ›"_s, u"  Yes, forget it"_s, u"  Sure?"_s,
                u"[♥ Liked!]"_s }));

        // The panel missed a change (its menu was closed): opening says so, for that menu only.
        panel.announced.clear();
        h.panel->connection().disconnect(h.program.baseService(), u"/MenuBar"_s, u"com.canonical.dbusmenu"_s,
            u"LayoutUpdated"_s, &panel, SLOT(layoutUpdated(uint, int)));
        forget->addAction(u"Really?"_s);
        QTRY_COMPARE(parents(), QList<int> { forgetID });
        QVERIFY(!h.panel->aboutToShow(rowID));
        panel.open(forgetID);
        QCOMPARE(panel.lines(forgetID), (QStringList { u"Yes, forget it"_s, u"Sure?"_s, u"Really?"_s }));
        QVERIFY(!h.panel->aboutToShow(forgetID));
        layouts.clear();

        // A submenu that goes with its entry is not named; the menu it stood in is.
        gone->addAction(u"Forget track"_s);
        menu.removeAction(gone->menuAction());
        QTRY_COMPARE(parents(), QList<int> { 0 });
    }

    // A submenu a one-level read left out is named so that the panel may read it before it opens:
    // once until it changes, not again at every read of the menu it stands in, which changes with
    // every listen. A panel that reads what it is told then holds it; one that fills a submenu
    // only as it opens it would otherwise be told again and again.
    void aSubmenuLeftUnreadIsNamedOnceUntilItChanges_data()
    {
        QTest::addColumn<bool>("readsNamedMenus");
        QTest::newRow("a panel that reads the menus named") << true;
        QTest::newRow("a panel that reads only the menus it opened") << false;
    }

    void aSubmenuLeftUnreadIsNamedOnceUntilItChanges()
    {
        QFETCH(bool, readsNamedMenus);
        BusHarness h;
        QMenu menu;
        QAction *first = menu.addAction(u"Start listening"_s);
        QMenu *row = menu.addMenu(u"Teardrop — Massive Attack"_s);
        row->addAction(u"Like track"_s);
        DBusMenuExporter &exporter = h.exportMenu(&menu);
        const int rowID = exporter.idOf(row->menuAction());
        CachingPanel panel(
            *h.panel, readsNamedMenus ? CachingPanel::Reads::namedMenus : CachingPanel::Reads::openedMenus);
        // Each change of the menu is named, and the panel reads the menu again.
        int rootChanges = 0;
        const auto changeTheMenu = [&] {
            menu.insertAction(first, new QAction(u"Line %1"_s.arg(rootChanges), &menu));
            ++rootChanges;
            // Once for the open's answer, then once for each change.
            QTRY_COMPARE(panel.announced.count(0), rootChanges + 1);
            panel.settle();
            panel.settle();
        };

        panel.open();
        panel.settle();
        for (int change = 0; change < 3; ++change)
            changeTheMenu();
        QCOMPARE(panel.announced.count(rowID), 1);
        QCOMPARE(panel.readMenus.count(rowID), readsNamedMenus ? 1 : 0);

        // Changed, it is named for its change; left unread after that, once more.
        row->addAction(u"Forget track"_s);
        QTRY_COMPARE(panel.announced.count(rowID), 2);
        panel.settle();
        changeTheMenu();
        changeTheMenu();
        QCOMPARE(panel.announced.count(rowID), readsNamedMenus ? 2 : 3);
        QCOMPARE(panel.readMenus.count(rowID), readsNamedMenus ? 2 : 0);
    }
};

class StatusNotifierItemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theItemRegistersWhenAWatcherComes()
    {
        BusHarness h;
        QMenu menu;
        menu.addAction(u"Start listening"_s);
        StatusNotifierItem item(&menu, u"tunestead"_s, h.program);
        item.setIcon(redIcon());
        item.setTitle(u"Tunestead"_s);
        item.setToolTip(u"Tunestead — not listening"_s);
        QSignalSpy registered(&item, &StatusNotifierItem::registeredChanged);
        item.start();
        QTest::qWait(100);
        QVERIFY(!item.isRegistered());

        QVERIFY(h.panel->start());
        QTRY_VERIFY_WITH_TIMEOUT(item.isRegistered(), kWaitMs);
        // By the connection's unique name, which the panel need not watch for its owner, and
        // every property answers the panel's first read.
        QCOMPARE(h.panel->registeredAs, h.program.baseService());
        QCOMPARE(h.panel->items, QStringList { item.registeredName() });
        QTRY_VERIFY_WITH_TIMEOUT(!h.panel->propertiesAtRegistration.isEmpty(), kWaitMs);
        for (const QString &name : { u"Id"_s, u"Menu"_s, u"Category"_s, u"Status"_s, u"Title"_s, u"ItemIsMenu"_s,
                 u"IconPixmap"_s, u"ToolTip"_s, u"IconAccessibleDesc"_s })
            QVERIFY2(h.panel->propertiesAtRegistration.contains(name), qPrintable(name));
        QCOMPARE(h.panel->propertiesAtRegistration.value(u"Id"_s).toString(), u"tunestead"_s);
        QCOMPARE(h.panel->itemProperty(u"ItemIsMenu"_s).toBool(), true);
        QCOMPARE(h.panel->itemProperty(u"Menu"_s).value<QDBusObjectPath>().path(), u"/MenuBar"_s);
        QCOMPARE(h.panel->itemProperty(u"Id"_s).toString(), u"tunestead"_s);
        DBusImageList pixmaps;
        h.panel->itemProperty(u"IconPixmap"_s).value<QDBusArgument>() >> pixmaps;
        QVERIFY(!pixmaps.isEmpty());
        QCOMPARE(pixmaps.first().data.size(), pixmaps.first().width * pixmaps.first().height * 4);
        // ARGB in network byte order: opaque red.
        QCOMPARE(pixmaps.first().data.left(4), QByteArray("\xff\xff\x00\x00", 4));
        QCOMPARE(layoutLines(h.panel->layout()), QStringList { u"Start listening"_s });
        // The name, and what the icon shows for the tooltip and for screen readers.
        QCOMPARE(h.panel->itemProperty(u"Title"_s).toString(), u"Tunestead"_s);
        QCOMPARE(h.panel->itemProperty(u"IconAccessibleDesc"_s).toString(), u"Tunestead — not listening"_s);
        DBusToolTip toolTip;
        h.panel->itemProperty(u"ToolTip"_s).value<QDBusArgument>() >> toolTip;
        QCOMPARE(toolTip.title, u"Tunestead — not listening"_s);

        QSignalSpy activated(&item, &StatusNotifierItem::activated);
        h.panel->callItem(u"Activate"_s, { 10, 20 });
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toPoint(), QPoint(10, 20));

        // The panel ends; the item is on no tray until one comes again.
        h.panel->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!item.isRegistered(), kWaitMs);
        QVERIFY(h.panel->start());
        QTRY_VERIFY_WITH_TIMEOUT(item.isRegistered(), kWaitMs);
        QCOMPARE(registered.size(), 3);
    }

    // A watcher that answered the registration but lists the item no more (GNOME's extension
    // drops an item whose properties it failed to read, at random at a start): the item
    // registers again until it is listed, a bounded number of times.
    void anItemTheWatcherDoesNotListRegistersAgain_data()
    {
        QTest::addColumn<bool>("droppedLater");
        QTest::newRow("not kept at all") << false;
        QTest::newRow("dropped after it was listed") << true;
    }

    void anItemTheWatcherDoesNotListRegistersAgain()
    {
        QFETCH(bool, droppedLater);
        BusHarness h;
        QMenu menu;
        menu.addAction(u"Start listening"_s);
        StatusNotifierItem item(&menu, u"tunestead"_s, h.program);
        if (!droppedLater)
            h.panel->registrationsToLose = 2;
        QVERIFY(h.panel->start());
        item.start();
        if (droppedLater) {
            QTRY_VERIFY_WITH_TIMEOUT(item.isRegistered(), kWaitMs);
            QCOMPARE(h.panel->registrations, 1);
            h.panel->drop(item.registeredName());
            QTRY_VERIFY_WITH_TIMEOUT(!item.isRegistered(), kWaitMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(h.panel->items, QStringList { item.registeredName() }, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(item.isRegistered(), kWaitMs);
        QCOMPARE(h.panel->registrations, droppedLater ? 2 : 3);

        // A watcher that never keeps it is asked a bounded number of times.
        h.panel->registrationsToLose = 1000;
        h.panel->drop(item.registeredName());
        QTRY_COMPARE_WITH_TIMEOUT(h.panel->registrations,
            (droppedLater ? 2 : 3) + StatusNotifierItem::reregistrations - (droppedLater ? 1 : 2), kWaitMs * 2);
    }

    // What a panel holds is that panel's: one that starts after another (plasmashell restarted
    // beside kded's watcher, or a panel with its own watcher) holds nothing yet, and is told of
    // every submenu its one-level reads leave out, so each is whole before it first opens.
    void aPanelThatComesAfterAnotherHoldsEverySubmenuBeforeItOpens_data()
    {
        QTest::addColumn<bool>("watcherRestarts");
        QTest::newRow("a new panel, the watcher stays") << false;
        QTest::newRow("the watcher restarts with its panel") << true;
    }

    void aPanelThatComesAfterAnotherHoldsEverySubmenuBeforeItOpens()
    {
        QFETCH(bool, watcherRestarts);
        BusHarness h;
        QVERIFY(h.panel->start());
        QMenu menu;
        menu.addAction(u"Start listening"_s);
        QMenu *row = menu.addMenu(u"Teardrop — Massive Attack"_s);
        row->addAction(u"Like track"_s);
        row->addMenu(u"Forget track"_s)->addAction(u"Yes, forget it"_s);
        menu.addMenu(u"Xtal — Aphex Twin"_s)->addAction(u"Like track"_s);
        StatusNotifierItem item(&menu, u"tunestead"_s, h.program);
        item.start();
        QTRY_VERIFY_WITH_TIMEOUT(item.isRegistered(), kWaitMs);
        const QStringList whole { u"Start listening"_s, u"Teardrop — Massive Attack ›"_s, u"  Like track"_s,
            u"  Forget track ›"_s, u"    Yes, forget it"_s, u"Xtal — Aphex Twin ›"_s, u"  Like track"_s };
        int readers = 0;
        const auto readerOfItsOwn = [&h, &readers] {
            return QDBusConnection::connectToBus(h.bus.address(), u"tray-test-panel-%1"_s.arg(++readers));
        };
        // Opened, then each read names the submenus it left out, one level further down each time.
        const auto openOnce = [](CachingPanel &panel) {
            panel.open();
            for (int level = 0; level < 3; ++level)
                panel.settle();
        };

        const QDBusConnection first = watcherRestarts ? h.panel->connection() : readerOfItsOwn();
        {
            CachingPanel before(*h.panel, first);
            openOnce(before);
            QCOMPARE(before.lines(), whole);
        }
        if (watcherRestarts) {
            h.panel->stop();
            QTRY_VERIFY_WITH_TIMEOUT(!item.isRegistered(), kWaitMs);
            QVERIFY(h.panel->start());
            QTRY_VERIFY_WITH_TIMEOUT(item.isRegistered(), kWaitMs);
        } else {
            QDBusConnection::disconnectFromBus(first.name());
        }

        const QDBusConnection second = watcherRestarts ? h.panel->connection() : readerOfItsOwn();
        CachingPanel after(*h.panel, second);
        openOnce(after);
        QCOMPARE(after.lines(), whole);
        if (!watcherRestarts)
            QDBusConnection::disconnectFromBus(second.name());
    }
};

class SystemTrayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theTrayFollowsTheWatcher()
    {
        BusHarness h;
        QMenu menu;
        SystemTray tray(&menu, { .bus = h.program, .x11Display = {}, .id = u"tunestead"_s });
        tray.setIcon(redIcon());
        tray.show();
        QCOMPARE(tray.kind(), SystemTray::Kind::none);
        QVERIFY(!tray.xembedIcon());

        QVERIFY(h.panel->start());
        QTRY_COMPARE_WITH_TIMEOUT(tray.kind(), SystemTray::Kind::statusNotifierItem, kWaitMs);
        QVERIFY(!tray.drawsOwnMenu());
        QVERIFY(!tray.xembedIcon());
        h.panel->stop();
        QTRY_COMPARE_WITH_TIMEOUT(tray.kind(), SystemTray::Kind::none, kWaitMs);
    }

    // GNOME's legacy tray owns the XEmbed selection beside the AppIndicator watcher and answers
    // before the item's registration does: Qt's icon would register a second item of its own.
    void noXEmbedIconWhileAWatcherIsOnTheBus()
    {
        PrivateXDisplay display;
        const QString failure = display.start(PrivateXDisplay::Tray::now);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        BusHarness h;
        QVERIFY(h.panel->start());
        QMenu menu;
        SystemTray tray(&menu, { .bus = h.program, .x11Display = display.name().toLocal8Bit(), .id = u"tunestead"_s });
        QSignalSpy kinds(&tray, &SystemTray::kindChanged);
        tray.show();
        QVERIFY(!tray.xembedIcon());
        QTRY_COMPARE_WITH_TIMEOUT(tray.kind(), SystemTray::Kind::statusNotifierItem, kWaitMs);
        QCOMPARE(kinds.size(), 1);
        QCOMPARE(h.panel->items.size(), 1);

        // The watcher goes: the XEmbed tray takes the icon.
        h.panel->stop();
        QTRY_COMPARE_WITH_TIMEOUT(tray.kind(), SystemTray::Kind::xembed, kWaitMs);
        QVERIFY(tray.xembedIcon());
    }

    void anX11TrayIsFollowedAsItComesAndGoes()
    {
        PrivateXDisplay display;
        const QString failure = display.start(PrivateXDisplay::Tray::later);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        X11TrayWatch watch(display.name().toLocal8Bit());
        QVERIFY(!watch.isTrayAvailable());
        display.claimSystemTray();
        QTRY_VERIFY_WITH_TIMEOUT(watch.isTrayAvailable(), kWaitMs);
        display.releaseSystemTray();
        QTRY_VERIFY_WITH_TIMEOUT(!watch.isTrayAvailable(), kWaitMs);
        display.claimSystemTray();
        QTRY_VERIFY_WITH_TIMEOUT(watch.isTrayAvailable(), kWaitMs);
    }

    void withoutAnyTrayThereIsNone()
    {
        QMenu menu;
        SystemTray tray(&menu, { .bus = QDBusConnection(u"no bus"_s), .x11Display = {}, .id = u"tunestead"_s });
        tray.show();
        QCOMPARE(tray.kind(), SystemTray::Kind::none);
        QVERIFY(!tray.xembedIcon());
    }
};

TUNESTEAD_TEST(DBusMenuExporterTest)
TUNESTEAD_TEST(StatusNotifierItemTest)
TUNESTEAD_TEST(SystemTrayTest)
#include "system_tray_test.moc"
#include "moc_fake_status_notifier_watcher.cpp"
