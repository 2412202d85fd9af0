/*
 * Checks that wheel_focus::guardControls keeps the wheel from changing pickers, number fields and
 * sliders without focus, while the form around them still scrolls. Small factory functions add a
 * control to a form in a scroll area, either before the guard is installed or after it. The tests
 * then turn the wheel and compare the control's value or the scroll bar's position before and
 * after.
 */
#include "app/ui/wheel_focus.h"
#include "app/ui/wheel_test_support.h"
#include "testing/test_registry.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace tunestead;
using tunestead::testing::turnWheel;

namespace {

/// Makes a control in the layout of `parent` and answers it.
using MakeControl = std::function<QWidget *(QWidget *parent)>;

/// A form in a scroll area, as the settings window and the channel pages have it.
struct Form
{
    // Has to stay the first member: the scroll area is created as its child, and members are
    // initialised in the order of their declaration.
    QWidget window;
    QScrollArea *scroll = new QScrollArea(&window);
    QWidget *content = new QWidget;

    Form()
    {
        auto *layout = new QVBoxLayout(&window);
        scroll->setWidgetResizable(true);
        scroll->setWidget(content);
        layout->addWidget(scroll);
        // An empty layout on the content; the factories add their control through
        // `parent->layout()`, which must not be null.
        new QVBoxLayout(content);
        window.resize(300, 200);
    }

    void show()
    {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
};

QWidget *picker(QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->addItems({ QStringLiteral("1 minute"), QStringLiteral("5 minutes"), QStringLiteral("15 minutes") });
    parent->layout()->addWidget(box);
    return box;
}

// Starts at 5 in a range of 0 to 10, so a wheel step in either direction has room to change the
// value.
QWidget *numberField(QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setRange(0, 10);
    box->setValue(5);
    parent->layout()->addWidget(box);
    return box;
}

QWidget *slider(QWidget *parent)
{
    auto *box = new QSlider(Qt::Horizontal, parent);
    box->setRange(0, 10);
    box->setValue(5);
    parent->layout()->addWidget(box);
    return box;
}

// Reduces the three kinds of control to one number, the index for a picker, so that one test can
// compare them all. Anything else must not be passed in.
int valueOf(QWidget *control)
{
    if (auto *box = qobject_cast<QComboBox *>(control))
        return box->currentIndex();
    if (auto *box = qobject_cast<QSpinBox *>(control))
        return box->value();
    return qobject_cast<QSlider *>(control)->value();
}

} // namespace

class WheelFocusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void controlsTakeTheWheelOnlyWithFocus_data()
    {
        QTest::addColumn<MakeControl>("make");
        QTest::addColumn<bool>("addedLater");
        QTest::newRow("picker") << MakeControl(picker) << false;
        QTest::newRow("number field") << MakeControl(numberField) << false;
        QTest::newRow("slider") << MakeControl(slider) << false;
        QTest::newRow("picker added after the guard") << MakeControl(picker) << true;
        // The control sits one level deeper, inside a section added later, so the guard has to
        // reach below the new child itself.
        QTest::newRow("number field in a section added after the guard") << MakeControl([](QWidget *parent) {
            auto *section = new QWidget(parent);
            new QVBoxLayout(section);
            QWidget *control = numberField(section);
            parent->layout()->addWidget(section);
            return control;
        }) << true;
    }
    void controlsTakeTheWheelOnlyWithFocus()
    {
        QFETCH(MakeControl, make);
        QFETCH(bool, addedLater);
        Form form;
        QWidget *control = addedLater ? nullptr : make(form.content);
        wheel_focus::guardControls(&form.window);
        form.show();
        if (addedLater)
            control = make(form.content);
        // A widget added to a window already on screen is shown only once events are processed, so
        // this waits; the same events let the guard notice the control.
        QTRY_VERIFY(control->isVisible());
        // The guard lowers Qt::WheelFocus to Qt::StrongFocus; otherwise turning the wheel would
        // itself give the control the focus.
        QCOMPARE(control->focusPolicy(), Qt::StrongFocus);

        // Scrolling the form over it: it stays as it was and the form gets the wheel.
        const int before = valueOf(control);
        QVERIFY(!turnWheel(control));
        QCOMPARE(valueOf(control), before);

        // Once the user has picked it, the wheel changes it.
        control->setFocus(Qt::MouseFocusReason);
        QVERIFY(control->hasFocus());
        QVERIFY(turnWheel(control));
        QVERIFY(valueOf(control) != before);
    }

    // The wheel over the form, or passed on by a control, still scrolls it.
    void theFormStillScrolls()
    {
        Form form;
        // Twenty pickers are taller than the window's 200 pixels, so there is something to scroll;
        // the check on the bar's maximum confirms it.
        for (int row = 0; row < 20; ++row)
            picker(form.content);
        wheel_focus::guardControls(&form.window);
        form.show();
        QScrollBar *bar = form.scroll->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        turnWheel(form.scroll->viewport());
        QVERIFY(bar->value() > 0);
    }
};

TUNESTEAD_TEST(WheelFocusTest)
#include "wheel_focus_test.moc"
