/*
 * Puts each widget helper on small windows built on the stack and checks what Qt makes of them:
 * callback counts, rendered pixels, widths, heights and scroll ranges. The layout tests fix the
 * window's size before showing it, since the expected wrapping, stretching and scrolling follow
 * from that size, and they measure only after the show has run the layouts. The focus test needs
 * an active window as well, because it compares images of a button before, during and after
 * keyboard focus.
 */
#include "basics/view_extensions/view_extensions.h"
#include "testing/test_registry.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace tunestead;

namespace {

const QString kLongText = u"Tunestead recognises the music around you and shares what you hear with the "
                          u"services you choose, one listen at a time, without getting in the way."_qs;

} // namespace

class ViewExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onAppearOnceRunsOncePerWidget()
    {
        // Declared before the widgets, so the counters outlive the callbacks that hold references
        // to them.
        int first = 0;
        int second = 0;
        QWidget a;
        QWidget b;
        onAppearOnce(&a, [&first] { ++first; });
        onAppearOnce(&b, [&second] { ++second; });
        QCOMPARE(first, 0);
        // The show event arrives within `show()`, so no event loop is needed. The second show of
        // `a` sends another one, which its filter's flag swallows: `first` stays 1. `b` has a
        // filter and flag of its own.
        a.show();
        a.hide();
        a.show();
        b.show();
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
    }

    // The style draws a button's focus on its frame: a flat one reached with Tab shows its frame,
    // and is flat again once the focus leaves.
    void aFlatButtonShowsTheFocusTheKeyboardBrings()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Made before the button because Tab follows the order of creation, so one Tab from here
        // reaches the button.
        auto *before = new QLineEdit(&window);
        auto *button = flatUntilFocused(new QPushButton(u"Disconnect"_qs, &window));
        layout->addWidget(before);
        layout->addWidget(button);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(before->hasFocus());
        // The flat look, taken while the line edit has the focus; it serves both comparisons
        // below.
        const QImage unfocused = button->grab().toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(button->hasFocus());
        QVERIFY2(button->grab().toImage() != unfocused, "the focus is not drawn");
        QTest::keyClick(button, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(before->hasFocus());
        QCOMPARE(button->grab().toImage(), unfocused);
    }

    void multilineTextWrapsAtFullHeight()
    {
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        auto *label = multilineText(new QLabel(kLongText));
        layout->addWidget(label);
        // Takes the spare height. Without it the label would fill the 600-pixel column and pass
        // the height checks whatever its size policy.
        layout->addStretch();
        column.resize(120, 600);
        column.show();
        QVERIFY(label->wordWrap());
        QVERIFY(label->width() <= 120);
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(label->height() > 3 * label->fontMetrics().height());
    }

    void fullWidthButtonSpansTheStack()
    {
        QWidget stack;
        auto *layout = new QVBoxLayout(&stack);
        auto *other = new QLabel(u"A wider neighbour sets the stack's width"_qs);
        auto *button = new QPushButton(u"Connect"_qs);
        layout->addWidget(other);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        // Must follow `addWidget`: the helper clears the centring through the parent's layout, and
        // the button has no parent before. Left centred, it would keep its size hint.
        fullWidth(button);
        stack.resize(400, 200);
        stack.show();
        QCOMPARE(button->width(), layout->contentsRect().width());
    }

    void fullWidthMultilineTextStartsAtTheLeadingEdge()
    {
        QWidget container;
        auto *layout = new QVBoxLayout(&container);
        auto *label = fullWidthMultilineText(new QLabel(kLongText));
        layout->addWidget(label);
        layout->addStretch();
        container.resize(300, 400);
        container.show();
        QCOMPARE(label->width(), layout->contentsRect().width());
        QVERIFY(label->alignment() & Qt::AlignLeading);
        QVERIFY(label->wordWrap());
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
    }

    void embedInScrollViewOnlyWhenAsked()
    {
        QLabel view(u"content"_qs);
        QCOMPARE(embedInScrollView(&view, false, Qt::AlignTop), &view);
        QVERIFY(!view.parentWidget());
    }

    void shortContentSitsWhereAligned()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *label = new QLabel(u"Short"_qs);
        auto *scroll = qobject_cast<QScrollArea *>(embedInScrollView(label, true, Qt::AlignTop));
        QVERIFY(scroll);
        layout->addWidget(scroll);
        window.resize(300, 400);
        window.show();
        QCoreApplication::processEvents();
        // The content is stretched to the viewport, so the label's y of 0 comes from `AlignTop`,
        // not from a lack of room.
        QCOMPARE(scroll->widget()->height(), scroll->viewport()->height());
        QCOMPARE(label->y(), 0);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    }

    void tallContentScrolls()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *tall = new QWidget;
        // Far above the window's 400 pixels, so at least 1600 remain to scroll.
        tall->setMinimumHeight(2000);
        auto *scroll = qobject_cast<QScrollArea *>(embedInScrollView(tall, true, Qt::AlignTop));
        layout->addWidget(scroll);
        window.resize(300, 400);
        window.show();
        QCoreApplication::processEvents();
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
};

TUNESTEAD_TEST(ViewExtensionsTest)
#include "view_extensions_test.moc"
