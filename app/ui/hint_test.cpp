#include "app/ui/hint.h"
#include "basics/markdown_extras/markdown_view.h"
#include "kit/settings/settings.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QTest>

using namespace tunestead;

namespace {

/// A parent with a label above and below the hint, as callers place it.
struct HintFrame
{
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
        QCoreApplication::processEvents();
        QVERIFY(!frame.hint->isVisible());
        QVERIFY(frame.gap() < shownGap);
        const int hiddenGap = frame.gap();

        // A parent shown again leaves the hint out.
        frame.parent.hide();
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
        QVERIFY(!hint.isVisible());
    }

    void emptyTextStillShowsTheIcon()
    {
        const auto settings = Settings::createInMemory();
        HintFrame frame(QString(), *settings);
        QVERIFY(frame.hint->isVisible());
        QVERIFY(frame.hint->height() >= 20);
    }

    void textIsSecondaryTwelvePointWithAccentLinks()
    {
        const auto settings = Settings::createInMemory();
        HintFrame frame(u"First paragraph.\n\nSecond with a [link](https://tunestead.org)."_qs, *settings);
        MarkdownView *text = frame.hint->textView();
        QCOMPARE(text->font().pointSize(), 12);
        QCOMPARE(text->palette().color(QPalette::Text), frame.hint->palette().color(QPalette::PlaceholderText));
        QCOMPARE(text->palette().color(QPalette::Link), frame.hint->palette().color(QPalette::Highlight));
        QCOMPARE(text->theme().paragraph.lineSpacing, em(0.1));
        QCOMPARE(text->document()->blockCount(), 2);
        std::optional<QColor> linkColour;
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                if (fragment.fragment().charFormat().isAnchor())
                    linkColour = fragment.fragment().charFormat().foreground().color();
            }
        }
        QCOMPARE(linkColour, std::optional<QColor>(frame.hint->palette().color(QPalette::Highlight)));

        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(frame.parent.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/hint.png")));
    }
};

TUNESTEAD_TEST(HintTest)
#include "hint_test.moc"
