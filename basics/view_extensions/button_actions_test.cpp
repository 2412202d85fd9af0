/*
 * Checks that the first accessible action of a check box, a checkable push button and a radio
 * button sends one click and leaves the state a click would, and that a disabled check box ignores
 * the toggle action. The data rows give each kind's state before and after, and one test body
 * builds the button and acts on it through its accessible interface. The actions are installed
 * once, before the first button is made.
 */
#include "basics/view_extensions/button_actions.h"
#include "testing/test_registry.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace tunestead;

class ButtonActionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installClickingButtonActions(); }

    // What a reader's "activate", switch access or voice control call: the button's first action.
    // It clicks, so that what listens to the click (and shows what came of it) hears it.
    void theActionDoesWhatAClickDoes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("checkedBefore");
        QTest::addColumn<bool>("checkedAfter");
        QTest::newRow("check box") << u"check box"_qs << false << true;
        QTest::newRow("check box unticked") << u"check box"_qs << true << false;
        QTest::newRow("toggle button") << u"toggle button"_qs << false << true;
        // A click leaves the checked button of an exclusive group checked.
        QTest::newRow("checked radio button") << u"radio button"_qs << true << true;
        QTest::newRow("radio button") << u"radio button"_qs << false << true;
    }

    void theActionDoesWhatAClickDoes()
    {
        QFETCH(QString, kind);
        QFETCH(bool, checkedBefore);
        QFETCH(bool, checkedAfter);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        QAbstractButton *button = nullptr;
        if (kind == u"check box"_qs) {
            button = new QCheckBox(u"Enable"_qs, &window);
        } else if (kind == u"toggle button"_qs) {
            button = new QPushButton(u"Enable"_qs, &window);
            button->setCheckable(true);
        } else {
            // A button group is exclusive unless told otherwise, so one of the two stays checked:
            // the other one starts checked in the row where this one does not.
            auto *group = new QButtonGroup(&window);
            button = new QRadioButton(u"One"_qs, &window);
            auto *other = new QRadioButton(u"Two"_qs, &window);
            group->addButton(button);
            group->addButton(other);
            layout->addWidget(other);
            (checkedBefore ? button : other)->setChecked(true);
        }
        layout->addWidget(button);
        // Already so for the radio button: unchecking the one that is not checked changes nothing.
        button->setChecked(checkedBefore);
        window.show();
        QSignalSpy clicks(button, &QAbstractButton::clicked);

        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible && accessible->actionInterface());
        const QStringList names = accessible->actionInterface()->actionNames();
        QVERIFY(!names.isEmpty());
        accessible->actionInterface()->doAction(names.first());
        // Waits in the event loop, so a click that comes after doAction() has returned counts too.
        QTRY_COMPARE(clicks.size(), 1);
        // The signal carries the state after the click, which is what its listeners act on.
        QCOMPARE(clicks.first().first().toBool(), checkedAfter);
        QCOMPARE(button->isChecked(), checkedAfter);
    }

    void aDisabledButtonDoesNothing()
    {
        QCheckBox box(u"Enable"_qs);
        box.show();
        QSignalSpy clicks(&box, &QAbstractButton::clicked);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&box);
        // Disabled only after its interface was fetched, so the action has to go by the box's
        // state at the time it is called.
        box.setEnabled(false);
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(clicks.size(), 0);
        QVERIFY(!box.isChecked());
    }
};

TUNESTEAD_TEST(ButtonActionsTest)
#include "button_actions_test.moc"
