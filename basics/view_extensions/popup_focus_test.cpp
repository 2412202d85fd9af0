#include "basics/view_extensions/popup_focus.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>

using namespace tunestead;

namespace {

QAccessibleStateChangeEvent activated(QWidget *window)
{
    QAccessible::State changed;
    changed.active = true;
    return QAccessibleStateChangeEvent(window, changed);
}

} // namespace

class PopupFocusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installPopupFocusFilter(); }

    // A menu opens and closes in the active window: the window is not told again as activated,
    // the field below the menu is not the focus while the menu is open, and is the focus told
    // once it has closed.
    void aMenuLeavesTheWindowAndTellsTheFocusOnceClosed()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new QLineEdit(&window);
        layout->addWidget(field);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(field->hasFocus());
        QAccessibleStateChangeEvent first = activated(&window);
        QVERIFY(popup_focus::isTold(first));
        QCOMPARE(popup_focus::focusToTell(), field);

        QMenu menu(&window);
        menu.addAction(u"One"_qs);
        menu.popup(window.mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
        QAccessibleStateChangeEvent again = activated(&window);
        QVERIFY(!popup_focus::isTold(again));
        QAccessibleEvent below(field, QAccessible::Focus);
        QVERIFY(!popup_focus::isTold(below));
        QAccessibleEvent inMenu(&menu, QAccessible::Focus);
        QVERIFY(popup_focus::isTold(inMenu));
        QCOMPARE(popup_focus::focusToTell(), nullptr);

        menu.close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QAccessibleStateChangeEvent afterwards = activated(&window);
        QVERIFY(!popup_focus::isTold(afterwards));
        QVERIFY(popup_focus::isTold(below));
        QCOMPARE(popup_focus::focusToTell(), field);
    }

    // While a menu of the menu bar is open only its item reports the focus: neither the bar,
    // which keeps the focus Qt gave it, nor the menu's title. Once no menu is open the title the
    // keys are on reports it, and not the bar as well.
    void onlyTheOpenMenusItemReportsTheFocus()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *bar = new QMenuBar(&window);
        layout->setMenuBar(bar);
        layout->addWidget(new QLineEdit(&window));
        QMenu *file = bar->addMenu(u"File"_qs);
        QAction *one = file->addAction(u"One"_qs);
        bar->addMenu(u"Help"_qs)->addAction(u"About"_qs);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bar->setFocus(Qt::MenuBarFocusReason);
        QTRY_VERIFY(bar->hasFocus());
        QAccessibleInterface *barInterface = QAccessible::queryAccessibleInterface(bar);
        QAccessibleInterface *title = barInterface->child(0);
        QVERIFY(title);
        QCOMPARE(title->text(QAccessible::Name), u"File"_qs);

        bar->setActiveAction(file->menuAction());
        QTRY_VERIFY(QApplication::activePopupWidget() == file);
        file->setActiveAction(one);
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(file);
        // The open menu's title is one object, whether asked of the bar or of the menu.
        QCOMPARE(menu->parent(), title);
        QAccessibleInterface *item = menu->child(0);
        QVERIFY(item->state().focused);
        QVERIFY(!barInterface->state().focused);
        QVERIFY(!title->state().focused);

        file->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
        if (bar->activeAction() == file->menuAction()) {
            QVERIFY(title->state().focused);
            QVERIFY(!barInterface->state().focused);
        }
    }

    // Whatever Qt tells of a window's activation while a popup is open, even the first time,
    // nor as it closes.
    void noActivationIsToldWhileAPopupIsOpen()
    {
        QWidget window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QMenu menu(&window);
        menu.addAction(u"One"_qs);
        menu.popup(window.mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
        QAccessibleStateChangeEvent first = activated(&window);
        QVERIFY(!popup_focus::isTold(first));
        menu.close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QAccessibleStateChangeEvent closed = activated(&window);
        QVERIFY(!popup_focus::isTold(closed));
    }
};

TUNESTEAD_TEST(PopupFocusTest)
#include "popup_focus_test.moc"
