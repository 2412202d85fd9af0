/*
 * Checks that a hint follows the "showHints" setting, in visibility and in layout space, and that
 * its colours and sizes derive from the surrounding palette and body font. Each test makes its own
 * in-memory settings, so none sees another's values, and most place the hint in a HintFrame, whose
 * neighbours show how much room it takes. Tests that measure geometry run the event loop after a
 * change, because layouts and font changes settle through posted events.
 */
#include "app/ui/hint.h"
#include "basics/markdown_extras/markdown_view.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"

#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QTest>

using namespace tunestead;

namespace {

/// A parent with a label above and below the hint, as callers place it.
struct HintFrame
{
    // Held by value and parent of the other three, so they are deleted with the frame.
    QWidget parent;
    QWidget *above = nullptr;
    QWidget *below = nullptr;
    Hint *hint = nullptr;

    HintFrame(const QString &text, Settings &settings)
    {
        auto *layout = new QVBoxLayout(&parent);
        above = new QWidget(&parent);
        above->setFixedHeight(20);
        below = new QWidget(&parent);
        below->setFixedHeight(20);
        hint = new Hint(text, settings, &parent);
        layout->addWidget(above);
        layout->addWidget(hint);
        layout->addWidget(below);
        layout->addStretch();
        parent.resize(400, 300);
        parent.show();
        // Lets the layout place the widgets, so that gap() reads real positions from the start.
        QCoreApplication::processEvents();
    }

    /// The space between the two neighbours.
    int gap() const { return below->geometry().top() - above->geometry().bottom(); }
};

} // namespace

class HintTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shownWhileTheKeyWasNeverWritten()
    {
        // Declared before the frame and so destroyed after it: the hint keeps observing these
        // settings for as long as it lives.
        const auto settings = Settings::createInMemory();
        HintFrame frame(u"Some *help*."_qs, *settings);
        QVERIFY(frame.hint->isVisible());
        QCOMPARE(frame.hint->textView()->markdown(), u"Some *help*."_qs);
    }

    void switchedOffTakesNoSpaceAndComesBack()
    {
        const auto settings = Settings::createInMemory();
        HintFrame frame(u"Some help."_qs, *settings);
        const int shownGap = frame.gap();

        settings->setValue(Hint::showHintsKey(), false);
        // The hint hides at once, but its neighbours move only when the layout handles its posted
        // request.
        QCoreApplication::processEvents();
        QVERIFY(!frame.hint->isVisible());
        QVERIFY(frame.gap() < shownGap);
        const int hiddenGap = frame.gap();

        // A parent shown again leaves the hint out.
        frame.parent.hide();
        // Showing a parent also shows its children except those hidden explicitly, which is the
        // state the hint has to be in here.
        frame.parent.show();
        QCoreApplication::processEvents();
        QVERIFY(!frame.hint->isVisible());

        settings->setValue(Hint::showHintsKey(), true);
        QCoreApplication::processEvents();
        QVERIFY(frame.hint->isVisible());
        QVERIFY(frame.gap() > hiddenGap);
    }

    void startsHiddenWhenSwitchedOff()
    {
        // Seeded under the raw key name, so this also pins the string that showHintsKey() uses.
        // The hint must read the value on construction, as no change follows to notify it.
        const auto settings = Settings::createInMemory({ { u"showHints"_qs, false } });
        HintFrame frame(u"Some help."_qs, *settings);
        QVERIFY(!frame.hint->isVisible());
    }

    void everyHintFollowsTheOneKey()
    {
        const auto settings = Settings::createInMemory();
        HintFrame first(u"One."_qs, *settings);
        HintFrame second(u"Two."_qs, *settings);
        settings->setValue(Hint::showHintsKey(), false);
        // No events are processed in between: observers have to run within setValue() itself.
        QVERIFY(!first.hint->isVisible());
        QVERIFY(!second.hint->isVisible());
        settings->setValue(Hint::showHintsKey(), true);
        QVERIFY(first.hint->isVisible());
        QVERIFY(second.hint->isVisible());
    }

    void aHintWithoutParentNeverBecomesAWindow()
    {
        const auto settings = Settings::createInMemory();
        Hint hint(u"Alone."_qs, *settings);
        settings->setValue(Hint::showHintsKey(), false);
        settings->setValue(Hint::showHintsKey(), true);
        // Switching back on takes the branch of Hint::apply() that shows nothing without a parent;
        // a plain show() would open the hint as a top-level window.
        QVERIFY(!hint.isVisible());
    }

    void emptyTextStillShowsTheIcon()
    {
        const auto settings = Settings::createInMemory();
        HintFrame frame(QString(), *settings);
        QVERIFY(frame.hint->isVisible());
        // With a 10-point body at 96 dpi the icon's side is 20 * 10 / 13 points, or 21 pixels,
        // plus 4 for its tilt: 25, which holds the row open without text.
        QVERIFY(frame.hint->height() >= 20);
    }

    void textIsSecondaryWithAccentLinks()
    {
        const auto settings = Settings::createInMemory();
        HintFrame frame(u"First paragraph.\n\nSecond with a [link](https://tunestead.org)."_qs, *settings);
        MarkdownView *text = frame.hint->textView();
        QCOMPARE(text->palette().color(QPalette::Text), frame.hint->palette().color(QPalette::PlaceholderText));
        QCOMPARE(text->palette().color(QPalette::Link), frame.hint->palette().color(QPalette::Highlight));
        QCOMPARE(text->theme().paragraph.lineSpacing, em(0.1));
        // One block for each paragraph; the empty line between them only separates.
        QCOMPARE(text->document()->blockCount(), 2);
        // Stays empty when no link is found, so the comparison below fails then instead of passing
        // on a default colour.
        std::optional<QColor> linkColour;
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                if (fragment.fragment().charFormat().isAnchor())
                    linkColour = fragment.fragment().charFormat().foreground().color();
            }
        }
        QCOMPARE(linkColour, std::optional<QColor>(frame.hint->palette().color(QPalette::Highlight)));

        // Saving a pixmap does not create missing directories, so the path is made first.
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(frame.parent.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/hint.png")));
    }

    // The hint's 12-point text and 20-point icon are drawn for a 13-point body text: on any desktop
    // the text stays a little smaller than the body (on DejaVu's 10 points too), and both follow
    // a change of the desktop's font.
    void sizesKeepTheirProportionToTheBodyText_data()
    {
        QTest::addColumn<double>("body");
        QTest::addColumn<bool>("changedAfterwards");
        QTest::addColumn<double>("textPoints");
        // The expected size is 12 * body / 13: about 9.23 points for 10, exactly 12 for 13 and
        // about 14.77 for 16.
        QTest::newRow("DejaVu's 10 pt") << 10.0 << false << 12.0 * 10 / 13;
        QTest::newRow("the design's 13 pt") << 13.0 << false << 12.0;
        QTest::newRow("16 pt, set while shown") << 16.0 << true << 12.0 * 16 / 13;
    }

    void sizesKeepTheirProportionToTheBodyText()
    {
        QFETCH(double, body);
        QFETCH(bool, changedAfterwards);
        QFETCH(double, textPoints);
        const auto settings = Settings::createInMemory();
        const QFont desktop = QApplication::font();
        // The application font is shared by all tests in the process. The guard restores it even
        // when a failed check returns early, and runs after the frame is gone.
        const auto restore = qScopeGuard([desktop] { QApplication::setFont(desktop); });
        QFont bodyFont = desktop;
        bodyFont.setPointSizeF(body);
        // Set before the frame exists, the font reaches the hint through its constructor; set
        // afterwards, it has to arrive through changeEvent().
        if (!changedAfterwards)
            QApplication::setFont(bodyFont);
        HintFrame frame(u"Some help."_qs, *settings);
        if (changedAfterwards)
            QApplication::setFont(bodyFont);
        QCoreApplication::processEvents();
        const QFont text = frame.hint->textView()->font();
        QCOMPARE(text.pointSizeF(), textPoints);
        QVERIFY(text.pointSizeF() < body);
        // The icon is 20 points to the text's 12 (with a little room for its tilt), whatever the size.
        const QWidget *icon = frame.hint->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        // The icon's class is private to hint.cpp, so it is found by position: it is created
        // before the text view and is thus the first child widget.
        QVERIFY(icon && icon != frame.hint->textView());
        // For 12-point text at 96 dpi this gives 26.7 pixels. The icon rounds that to 27 and adds
        // a fifth, 5, making 32, between the limits of 25.7 and 34.7. The lower limit allows for
        // rounding, the upper one for the added room.
        const double iconPixels = textPoints * 20 / 12 * icon->logicalDpiY() / 72;
        QVERIFY2(icon->height() >= iconPixels - 1 && icon->height() <= iconPixels * 1.3,
            qPrintable(QString::number(icon->height()) + u" px for "_qs + QString::number(iconPixels)));
    }
};

TUNESTEAD_TEST(HintTest)
#include "hint_test.moc"
