#include "basics/custom_views/alert_icon.h"
#include "basics/custom_views/gold_symbol_in_laurels.h"
#include "basics/custom_views/ref_link.h"
#include "basics/custom_views/show_in_debug_only.h"
#include "basics/custom_views/symbol.h"
#include "basics/custom_views/title_clickable_disclosure_group.h"
#include "basics/markdown_extras/markdown_view.h"
#include "basics/opening/opening_test_support.h"
#include "kit/deps/dependency_scope.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace tunestead;

namespace {

// Jumps a running animation to its last moment, so a test can check the settled state without
// waiting. An animation that is not running is left as it is. QVERIFY returns from this helper
// only, so the calling test goes on after a failure here.
void finishAnimation(TitleClickableDisclosureGroup &group)
{
    auto *animation = group.findChild<QVariantAnimation *>();
    QVERIFY(animation);
    if (animation->state() == QAbstractAnimation::Running)
        animation->setCurrentTime(animation->duration());
}

// Finds the collapsible part as the parent of the Markdown view inside it. The group must already
// hold a MarkdownView, since the search result is used unchecked.
QWidget *body(TitleClickableDisclosureGroup &group)
{
    return group.findChild<MarkdownView *>()->parentWidget();
}

} // namespace

class CustomViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refLinkAddsTheReferrer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        const QString ref = u"ref=" TUNESTEAD_BUNDLE_ID ""_qs;
        QTest::newRow("no query") << u"https://tunestead.org/docs"_qs << u"https://tunestead.org/docs?"_qs + ref;
        // A query that is already there keeps its place and order; the referrer is joined to it
        // with "&" instead of "?".
        QTest::newRow("existing query kept first") << u"https://tunestead.org/forum?topic=42&sort=new"_qs
                                                   << u"https://tunestead.org/forum?topic=42&sort=new&"_qs + ref;
        // The query has to go before the "#", or it would become part of the fragment.
        QTest::newRow("fragment stays last")
            << u"https://tunestead.org/privacy#data"_qs << u"https://tunestead.org/privacy?"_qs + ref + u"#data"_qs;
    }

    void refLinkAddsTheReferrer()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const RefLink link(u"Documentation"_qs, address);
        QCOMPARE(link.url(), QUrl(expected));
        QVERIFY(link.isEnabled());
        QVERIFY(link.text().contains(u">Documentation</a>"_qs));
    }

    void refLinkOpensItsAddress()
    {
        // Declared before the scope and the link, so the list is destroyed after both of them.
        QList<QUrl> opened;
        DependencyScope scope;
        // The recorder must be in place before the link is built, because RefLink fetches its
        // OpeningClient in the constructor.
        testing::recordOpenedURLs(scope, opened);
        RefLink link(u"Web site"_qs, u"https://tunestead.org"_qs);
        // Emits the signal directly, in place of a click. RefLink's handler ignores the address
        // passed along and opens the one it stores.
        Q_EMIT link.linkActivated(link.url().toString());
        QCOMPARE(opened, QList<QUrl> { link.url() });
    }

    void refLinkWithoutAnAbsoluteAddressIsDisabled_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("relative") << u"docs/index.html"_qs;
        QTest::newRow("empty") << QString();
        // The space in the host makes strict parsing fail, so this row takes the invalid branch,
        // whereas "relative" parses but has no scheme.
        QTest::newRow("does not parse") << u"https://exa mple.org"_qs;
    }

    void refLinkWithoutAnAbsoluteAddressIsDisabled()
    {
        QFETCH(QString, address);
        // Must come before the constructor, which logs the warning. It also makes the warning
        // compulsory: the test fails if no matching message arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^RefLink needs an absolute address"_qs));
        const RefLink link(u"<b>Docs</b>"_qs, address);
        QVERIFY(!link.isEnabled());
        QVERIFY(!link.url().isValid());
        // The title is escaped and has no anchor around it, so its markup shows as typed
        // characters.
        QCOMPARE(link.text(), u"&lt;b&gt;Docs&lt;/b&gt;"_qs);
    }

    void symbolIsLightTextInTheSurroundingSize()
    {
        QWidget parent;
        QFont font = parent.font();
        font.setPointSize(21);
        parent.setFont(font);
        auto *symbol = new Symbol(u"sparkles"_qs, &parent);
        QCOMPARE(symbol->text(), u"\u2726"_qs);
        // The expected weight depends on the installed fonts: Light where the light face of the
        // symbol's family has U+2726, Normal where it does not.
        const bool lightFaceHasIt = QFontMetrics(QFont(symbol->font().family(), 21, QFont::Light)).inFontUcs4(0x2726);
        QCOMPARE(symbol->font().weight(), lightFaceHasIt ? QFont::Light : QFont::Normal);
        auto *word = new Symbol(u"checkmark"_qs, &parent);
        QCOMPARE(word->font().pointSize(), 21);
        QCOMPARE(symbol->font().pointSize(), 21);
        // An unknown symbol name gives an empty text, not the name itself.
        QCOMPARE(Symbol(u"no.such.symbol"_qs).text(), QString());
    }

    void goldSymbolInLaurels_data()
    {
        QTest::addColumn<int>("pointSize");
        // One size well below and one well above the symbols' own 30 pixels, to show that the
        // surrounding font does not change the height.
        QTest::newRow("small surroundings") << 8;
        QTest::newRow("large surroundings") << 30;
    }

    void goldSymbolInLaurels()
    {
        QFETCH(int, pointSize);
        QWidget window;
        QFont font = window.font();
        font.setPointSize(pointSize);
        window.setFont(font);
        QPalette palette = window.palette();
        // Blue occurs nowhere in the gradient, so a blue pixel could only come from the inherited
        // text colour.
        palette.setColor(QPalette::WindowText, Qt::blue);
        window.setPalette(palette);
        auto *layout = new QVBoxLayout(&window);
        auto *laurels = new GoldSymbolInLaurels(u"star.fill"_qs, u"Top listener"_qs);
        layout->addWidget(laurels);
        window.resize(200, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(laurels->height(), 36);
        QCOMPARE(laurels->label(), u"Top listener"_qs);
        QCOMPARE(laurels->accessibleName(), u"A compound icon: Top listener, embedded in laurels"_qs);

        // The symbols show the gradient's yellow and orange, not the surrounding blue.
        const QImage image = laurels->grab().toImage();
        int gold = 0;
        int blue = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor color = image.pixelColor(x, y);
                // Both ends of the gradient pass: yellow is (255, 255, 0) and orange (255, 165,
                // 0). The white or grey of a usual window background fails on its blue part.
                if (color.red() > 200 && color.green() > 100 && color.blue() < 80)
                    ++gold;
                if (color.blue() > 200 && color.red() < 80)
                    ++blue;
            }
        }
        // Glyph shapes differ between fonts and their smoothed edges blend with the background, so
        // a low minimum is asked for, not an exact count.
        QVERIFY(gold > 20);
        QCOMPARE(blue, 0);
    }

    void disclosureGroupTogglesFromTheTitleAndTheIndicator()
    {
        TitleClickableDisclosureGroup group(u"**What** changed"_qs, u"- Faster start\n- Fewer crashes"_qs);
        group.resize(300, 200);
        group.show();
        QVERIFY(!group.isExpanded());
        QVERIFY(!body(group)->isVisible());
        // Created after the initial checks, so it counts only the changes made by the clicks
        // below.
        QSignalSpy changes(&group, &TitleClickableDisclosureGroup::expandedChanged);

        auto *title = group.findChild<QLabel *>();
        QVERIFY(title->text().contains(u"<strong>What</strong>"_qs));
        QTest::mouseClick(title, Qt::LeftButton);
        QVERIFY(group.isExpanded());
        // The body is shown as soon as opening starts, while the animation is still running, and
        // stays visible when it ends.
        QVERIFY(body(group)->isVisible());
        QCOMPARE(group.findChild<QVariantAnimation *>()->state(), QAbstractAnimation::Running);
        finishAnimation(group);
        QVERIFY(body(group)->isVisible());
        QCOMPARE(group.findChild<QToolButton *>()->arrowType(), Qt::DownArrow);

        QTest::mouseClick(title, Qt::LeftButton);
        QVERIFY(!group.isExpanded());
        // The body is checked only once the closing animation has been brought to its end.
        finishAnimation(group);
        QVERIFY(!body(group)->isVisible());

        group.findChild<QToolButton *>()->click();
        QVERIFY(group.isExpanded());
        // Two clicks on the title and one on the indicator make three changes; moving the
        // animation to its end adds none.
        QCOMPARE(changes.count(), 3);
    }

    void showInDebugOnly_data()
    {
        QTest::addColumn<bool>("delivered");
        QTest::newRow("delivered build") << true;
        QTest::newRow("debug build") << false;
    }

    void showInDebugOnly()
    {
        QFETCH(bool, delivered);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *content = new QPushButton(u"Reset database"_qs);
        // The kind of build is passed in explicitly, so both cases run whatever way the test
        // itself was built.
        auto *wrapper = new ShowInDebugOnly(content, nullptr, delivered);
        layout->addWidget(wrapper);
        window.show();
        QCOMPARE(content->isVisible(), !delivered);
        QCOMPARE(wrapper->isVisible(), !delivered);
        // The hidden wrapper must not leave a gap in the layout either.
        if (delivered)
            QCOMPARE(wrapper->size(), QSize(0, 0));
        QCOMPARE(wrapper->content(), content);
    }

    void screenshot()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new GoldSymbolInLaurels(u"star.fill"_qs, u"Top listener"_qs));
        layout->addWidget(new RefLink(u"Privacy policy"_qs, u"https://tunestead.org/privacy"_qs));
        auto *group = new TitleClickableDisclosureGroup(u"**What** changed"_qs, u"- Faster start\n- Fewer crashes"_qs);
        layout->addWidget(group);
        layout->addStretch();
        window.resize(320, 260);
        window.show();
        group->toggle();
        // Without this the picture could catch the group half open.
        finishAnimation(*group);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Saving a picture does not create missing directories.
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        QVERIFY(window.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/custom_views.png")));
    }

    // An alert's icon is drawn at the screen's scale, as sharp as the text beside it: CTest runs
    // this again at 150 %, where the style's own 32-pixel bitmap would be shown enlarged.
    void anAlertsIconIsSharpAtTheScreensScale_data()
    {
        QTest::addColumn<QMessageBox::Icon>("kind");
        QTest::newRow("warning") << QMessageBox::Warning;
        QTest::newRow("critical") << QMessageBox::Critical;
        QTest::newRow("information") << QMessageBox::Information;
        QTest::newRow("question") << QMessageBox::Question;
    }
    void anAlertsIconIsSharpAtTheScreensScale()
    {
        QFETCH(QMessageBox::Icon, kind);
        QMessageBox box;
        box.setText(u"Delete ListenBrainz?"_qs);
        box.setIcon(kind);
        // Comes after setIcon(), because the function reads the box's icon and returns early when
        // there is none.
        describeAlertIcon(&box);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const auto *icon = box.findChild<QLabel *>(u"qt_msgboxex_icon_label"_qs);
        QVERIFY(icon);
        const QPixmap shown = icon->pixmap();
        const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        // The pixmap must have the screen's ratio and still cover the style's icon size: with a
        // size of 32 at 150 %, that is 48 device pixels shown as 32.
        QCOMPARE(shown.devicePixelRatio(), box.devicePixelRatio());
        QCOMPARE(shown.deviceIndependentSize(), QSizeF(size, size));
        QVERIFY(!icon->accessibleName().isEmpty());
        QDir().mkpath(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR));
        // The row name and the scale go into the file name, for example "warning" and 150, so a
        // run at another scale does not overwrite the picture.
        QVERIFY(box.grab().save(QStringLiteral(TUNESTEAD_SCREENSHOT_DIR "/alert_icon_")
            + QString::fromLatin1(QTest::currentDataTag()) + u'_'
            + QString::number(qRound(box.devicePixelRatio() * 100)) + u".png"_qs));
    }
};

TUNESTEAD_TEST(CustomViewsTest)
#include "custom_views_test.moc"
