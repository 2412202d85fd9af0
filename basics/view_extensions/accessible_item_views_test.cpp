#include "basics/view_extensions/accessible_item_views.h"
#include "basics/view_extensions/announcement.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

using namespace tunestead;

namespace {

enum class ViewKind { List, Tree, Table };

/// A view of three rows, the second current, with a field beside it to take the focus.
std::unique_ptr<QAbstractItemView> makeView(ViewKind kind)
{
    switch (kind) {
    case ViewKind::List: {
        auto view = std::make_unique<QListWidget>();
        view->addItems({ u"One"_qs, u"Two"_qs, u"Three"_qs });
        view->setCurrentRow(1);
        return view;
    }
    case ViewKind::Tree: {
        auto view = std::make_unique<QTreeWidget>();
        view->setHeaderHidden(true);
        for (const QString &text : { u"One"_qs, u"Two"_qs, u"Three"_qs })
            view->addTopLevelItem(new QTreeWidgetItem({ text }));
        view->setCurrentItem(view->topLevelItem(1));
        return view;
    }
    case ViewKind::Table: {
        auto view = std::make_unique<QTableWidget>(3, 1);
        for (int row = 0; row < 3; ++row)
            view->setItem(row, 0, new QTableWidgetItem(QString::number(row)));
        view->setCurrentCell(1, 0);
        return view;
    }
    }
    return nullptr;
}

/// The focused items of `view`, as a reader reads its children.
QStringList focusedItems(QAbstractItemView *view)
{
    QStringList found;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    for (int i = 0; list && i < list->childCount(); ++i) {
        QAccessibleInterface *child = list->child(i);
        if (child && child->tableCellInterface() && child->state().focused)
            found << child->text(QAccessible::Name);
    }
    return found;
}

} // namespace

Q_DECLARE_METATYPE(ViewKind)

class AccessibleItemViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installForQtItemViews(); }

    // Qt marks a view's current item focused wherever the focus is: a reader meets two focused
    // objects once Tab has taken the focus on from the list.
    void anItemReportsTheFocusOnlyWhileItsViewHasIt_data()
    {
        QTest::addColumn<ViewKind>("kind");
        QTest::addColumn<QString>("current");
        // Qt's tree makes its items anew each time they are asked for; ours follow.
        QTest::addColumn<bool>("keepsItems");
        QTest::newRow("list") << ViewKind::List << u"Two"_qs << true;
        QTest::newRow("tree") << ViewKind::Tree << u"Two"_qs << false;
        QTest::newRow("table") << ViewKind::Table << u"1"_qs << true;
    }

    void anItemReportsTheFocusOnlyWhileItsViewHasIt()
    {
        QFETCH(ViewKind, kind);
        QFETCH(QString, current);
        QFETCH(bool, keepsItems);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        QAbstractItemView *view = makeView(kind).release();
        layout->addWidget(view);
        auto *field = new QLineEdit(&window);
        layout->addWidget(field);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        view->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusedItems(view), QStringList { current });
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
        QCOMPARE(list->focusChild() ? list->focusChild()->text(QAccessible::Name) : QString(), current);

        field->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusedItems(view), QStringList());
        QCOMPARE(list->focusChild(), nullptr);

        // Back in the list its item is the focus again, and told as such.
        view->setFocus(Qt::BacktabFocusReason);
        QCOMPARE(focusedItems(view), QStringList { current });
        // Each item stays one object for a reader, found again by its place.
        QAccessibleInterface *item = list->tableInterface()->cellAt(1, 0);
        QCOMPARE(item->text(QAccessible::Name), current);
        QVERIFY(item->state().focused);
        const int place = list->indexOfChild(item);
        QVERIFY(place >= 0);
        if (keepsItems) {
            QCOMPARE(list->child(place), item);
            QCOMPARE(list->tableInterface()->cellAt(1, 0), item);
        }
        QCOMPARE(item->parent(), list);
        QCOMPARE(item->tableCellInterface()->table(), list);
    }

    // Rows that go take their items with them; those left read as before.
    void itemsFollowTheRowsThatGo()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = static_cast<QListWidget *>(makeView(ViewKind::List).release());
        layout->addWidget(view);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setFocus(Qt::TabFocusReason);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
        for (int i = 0; i < list->childCount(); ++i)
            QVERIFY(list->child(i)->isValid());
        // As Qt's view tells it to a listening reader (none listens here).
        delete view->takeItem(0);
        QAccessibleTableModelChangeEvent removed(view, QAccessibleTableModelChangeEvent::RowsRemoved);
        removed.setFirstRow(0);
        removed.setLastRow(0);
        list->tableInterface()->modelChange(&removed);
        QCOMPARE(list->childCount(), 2);
        QCOMPARE(list->child(0)->text(QAccessible::Name), u"Two"_qs);
        QCOMPARE(focusedItems(view), QStringList { u"Two"_qs });
        view->clear();
        QAccessibleTableModelChangeEvent reset(view, QAccessibleTableModelChangeEvent::ModelReset);
        list->tableInterface()->modelChange(&reset);
        QCOMPARE(list->childCount(), 0);
        QCOMPARE(focusedItems(view), QStringList());
    }

    // A combo box's popup list has the focus while it is open: its current item reports it then.
    void aComboBoxsOpenListReportsItsItem()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *combo = new QComboBox(&window);
        combo->addItems({ u"One"_qs, u"Two"_qs });
        combo->setCurrentIndex(1);
        layout->addWidget(combo);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        combo->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusedItems(combo->view()), QStringList());
        combo->showPopup();
        QTRY_VERIFY_WITH_TIMEOUT(combo->view()->hasFocus(), 10000);
        QCOMPARE(focusedItems(combo->view()), QStringList { u"Two"_qs });
        combo->hidePopup();
    }

    // Orca reads a combo box's choice from its text: the choice, as it changes; an editable one
    // is read through its own field.
    void aComboBoxReadsItsChoiceAsItsText()
    {
        QComboBox combo;
        combo.addItems({ u"Immediately"_qs, u"5 minutes"_qs, u"🎵 Title"_qs });
        combo.setCurrentIndex(1);
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(&combo);
        QAccessibleTextInterface *text = box->textInterface();
        QVERIFY(text);
        QCOMPARE(text->text(0, text->characterCount()), u"5 minutes"_qs);
        int start = -1, end = -1;
        QCOMPARE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end), u"minutes"_qs);
        combo.setCurrentIndex(2);
        // The sign counts one character, as AT-SPI counts them.
        QCOMPARE(text->characterCount(), 7);
        QCOMPARE(text->text(0, 1), u"🎵"_qs);
        QCOMPARE(text->text(0, -1), u"🎵 Title"_qs);

        combo.setEditable(true);
        QVERIFY(!box->textInterface());
    }

    // A choice made with the keys while the list is shut is announced; one the program makes
    // while the box has no focus is not.
    void aNewChoiceMadeWithTheKeysIsAnnounced()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *combo = new QComboBox(&window);
        combo->addItems({ u"1 minute"_qs, u"5 minutes"_qs, u"10 minutes"_qs });
        combo->setCurrentIndex(1);
        auto *other = new QLineEdit(&window);
        layout->addWidget(combo);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(QAccessible::queryAccessibleInterface(combo)->textInterface());
        other->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other->hasFocus());
        combo->setCurrentIndex(0);
        QCOMPARE(lastAnnouncement(combo), QString());
        combo->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(combo->hasFocus());
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentText(), u"5 minutes"_qs);
        QCOMPARE(lastAnnouncement(combo), u"5 minutes"_qs);
    }

    // A reader's "activate" (and switch access) calls an item's action: it makes the item the
    // current one, as a click does, which is what a view's owner follows.
    void anItemsActionDoesWhatAClickDoes_data()
    {
        QTest::addColumn<ViewKind>("kind");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("list") << ViewKind::List << u"Three"_qs;
        QTest::newRow("table") << ViewKind::Table << u"2"_qs;
    }

    void anItemsActionDoesWhatAClickDoes()
    {
        QFETCH(ViewKind, kind);
        QFETCH(QString, chosen);
        std::unique_ptr<QAbstractItemView> view = makeView(kind);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->show();
        QStringList followed;
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, view.get(),
            [&followed](const QModelIndex &current) { followed << current.data().toString(); });
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view.get());
        QAccessibleInterface *item = nullptr;
        for (int i = 0; i < list->childCount() && !item; ++i) {
            QAccessibleInterface *child = list->child(i);
            if (child && child->tableCellInterface() && child->text(QAccessible::Name) == chosen)
                item = child;
        }
        QVERIFY(item);
        QVERIFY(item->actionInterface());
        const QStringList names = item->actionInterface()->actionNames();
        QVERIFY(!names.isEmpty());
        item->actionInterface()->doAction(names.first());
        QCOMPARE(followed, QStringList { chosen });
        QCOMPARE(view->currentIndex().data().toString(), chosen);
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
        // Done again, it stays chosen, as a second click leaves it.
        item->actionInterface()->doAction(names.first());
        QCOMPARE(view->currentIndex().data().toString(), chosen);
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
    }
};

TUNESTEAD_TEST(AccessibleItemViewsTest)
#include "accessible_item_views_test.moc"
