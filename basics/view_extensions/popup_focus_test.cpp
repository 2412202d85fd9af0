#include "basics/view_extensions/popup_focus.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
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
