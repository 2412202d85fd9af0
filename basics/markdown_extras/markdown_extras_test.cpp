/*
 * Exercises the HTML from the Markdown renderer, the layout and link handling of the view, and
 * translated texts. The renderer cases search the HTML string for fragments, while the view cases
 * set a text and inspect the resulting QTextDocument: its formats, table cells and line layout.
 * Small helpers find a block by its text and read the format at its start. The link cases emit
 * anchorClicked directly instead of simulating a mouse click.
 */
#include "basics/markdown_extras/localized_markdown.h"
#include "basics/markdown_extras/markdown_renderer.h"
#include "basics/markdown_extras/markdown_view.h"
#include "basics/opening/opening_test_support.h"
#include "kit/deps/dependency_scope.h"
#include "testing/test_registry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QTranslator>

using namespace tunestead;

namespace {

/// Translates one text of one context.
class OneTextTranslator : public QTranslator
{
public:
    OneTextTranslator(QString context, QString source, QString translation)
        : m_context(std::move(context))
        , m_source(std::move(source))
        , m_translation(std::move(translation))
    {
    }
    // A QTranslator with no loaded file counts as empty, and installing an empty one sends no
    // LanguageChange event. This override is what makes the view hear about it.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (QString::fromUtf8(context) == m_context && QString::fromUtf8(source) == m_source)
            return m_translation;
        // A null string means there is no entry here, so Qt goes on to other translators and
        // finally answers the source text.
        return QString();
    }

private:
    QString m_context;
    QString m_source;
    QString m_translation;
};

// The whole block text has to match, without Markdown marks. When nothing matches, the returned
// block is invalid, which callers check themselves or leave to formatOf.
QTextBlock blockWithText(const QTextDocument *document, const QString &text)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.text() == text)
            return block;
    }
    return {};
}

// Reads the first fragment only, so later changes of format within the block are not seen. An
// invalid or empty block has no fragment and gives a default format.
QTextCharFormat formatOf(const QTextBlock &block)
{
    if (!block.isValid() || block.begin().atEnd())
        return {};
    return block.begin().fragment().charFormat();
}

// Searches the direct children of the root frame, so a table nested in another frame is not found.
// Returns null when there is none.
QTextTable *firstTable(const QTextDocument *document)
{
    for (QTextFrame *frame : document->rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    }
    return nullptr;
}

} // namespace

class MarkdownExtrasTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected fragments are those left after the rewriting for rich text: <s> where the
    // library writes <del>, and ballot-box characters in place of checkbox inputs.
    void rendersTheGitHubExtensions_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("table") << u"| A | B |\n|---|---|\n| 1 | 2 |\n"_qs << u"<th>A</th>"_qs;
        QTest::newRow("strikethrough") << u"~~gone~~"_qs << u"<s>gone</s>"_qs;
        QTest::newRow("autolink") << u"see www.example.org now"_qs << u"<a href=\"http://www.example.org\">"_qs;
        QTest::newRow("open task") << u"- [ ] later"_qs << u"\u2610 later"_qs;
        QTest::newRow("done task") << u"- [x] done"_qs << u"\u2611 done"_qs;
        QTest::newRow("heading") << u"## Fixes"_qs << u"<h2>Fixes</h2>"_qs;
    }

    void rendersTheGitHubExtensions()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const QString html = MarkdownRenderer::html(markdown);
        QVERIFY2(html.contains(expected), qPrintable(html));
    }

    void passesNoRawHTMLOrUnsafeLinks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("forbidden");
        QTest::newRow("script block") << u"<script>alert(1)</script>"_qs << u"<script"_qs;
        QTest::newRow("inline tag") << u"a <img src=x onerror=alert(1)> b"_qs << u"onerror"_qs;
        QTest::newRow("javascript link") << u"[x](javascript:alert(1))"_qs << u"javascript:"_qs;
        // The comment spans several lines, so this checks that its inner lines are dropped along
        // with the opening mark.
        QTest::newRow("multi-line comment") << u"a\n\n<!--\nsecret\n-->\n\nb"_qs << u"secret"_qs;
    }

    void passesNoRawHTMLOrUnsafeLinks()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, forbidden);
        const QString html = MarkdownRenderer::html(markdown);
        QVERIFY2(!html.contains(forbidden), qPrintable(html));
    }

    void resolvesRelativeAddresses()
    {
        // The two bases differ, so a link resolved against the image base, or the reverse, would
        // fail. Both end in a slash; without it the last path segment would be replaced, and
        // "docs" would be missing from the result.
        const QString html
            = MarkdownRenderer::html(u"[notes](notes/2.0.html) [abs](https://x.org/a) ![i](cover.png)"_qs,
                QUrl(u"https://tunestead.org/docs/"_qs), QUrl(u"https://cdn.tunestead.org/img/"_qs));
        QVERIFY2(html.contains(u"href=\"https://tunestead.org/docs/notes/2.0.html\""_qs), qPrintable(html));
        QVERIFY2(html.contains(u"href=\"https://x.org/a\""_qs), qPrintable(html));
        QVERIFY2(html.contains(u"src=\"https://cdn.tunestead.org/img/cover.png\""_qs), qPrintable(html));

        // No base is given here, so the relative target has to stay as written.
        const QString unresolved = MarkdownRenderer::html(u"[notes](notes.html)"_qs);
        QVERIFY2(unresolved.contains(u"href=\"notes.html\""_qs), qPrintable(unresolved));
    }

    void basicEnhancedIsOneValue()
    {
        const MarkdownTheme first = MarkdownTheme::basicEnhanced();
        const MarkdownTheme second = MarkdownTheme::basicEnhanced();
        QVERIFY(first == second);
        // A default theme has to differ, or the equality above would hold for themes with nothing
        // set.
        QVERIFY(!(first == MarkdownTheme()));
        // The array starts at 0, so index 1 is the level 2 heading, the one with scale 1.7 in the
        // table below.
        QCOMPARE(first.headings[1].fontSize, std::optional(em(1.7)));
    }

    void headingSizesAndWeight_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("scale");
        QTest::newRow("1") << 1 << 2.0;
        QTest::newRow("2") << 2 << 1.7;
        QTest::newRow("3") << 3 << 1.17;
        QTest::newRow("4") << 4 << 1.0;
        QTest::newRow("5") << 5 << 0.83;
        QTest::newRow("6") << 6 << 0.67;
    }

    void headingSizesAndWeight()
    {
        QFETCH(int, level);
        QFETCH(double, scale);
        MarkdownView view;
        QFont font = view.font();
        // With a 10-point base font the expected size is ten times the scale: a level 2 heading
        // comes to 17 points.
        font.setPointSizeF(10);
        view.setFont(font);
        // Repeats the mark once per level, so level 3 gives "### Title". The Body paragraph is
        // there to show that the heading's weight does not spread to the text after it.
        view.setMarkdown(QString(level, u'#') + u" Title\n\nBody"_qs);
        const QTextBlock heading = blockWithText(view.document(), u"Title"_qs);
        QVERIFY(heading.isValid());
        QCOMPARE(heading.blockFormat().headingLevel(), level);
        QCOMPARE(heading.charFormat().fontPointSize(), 10 * scale);
        QCOMPARE(formatOf(heading).fontWeight(), 600);
        QCOMPARE(formatOf(blockWithText(view.document(), u"Body"_qs)).fontWeight(), int(QFont::Normal));
    }

    void onlyTheHeaderRowOfATableIsSemibold()
    {
        MarkdownView view;
        view.setMarkdown(u"| Name | Plays |\n|---|---|\n| Intro | 3 |\n| Outro | 5 |\n"_qs);
        QTextTable *table = firstTable(view.document());
        QVERIFY(table);
        // The delimiter line is not a row, which leaves the header and two rows of data.
        QCOMPARE(table->rows(), 3);
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                QTextCursor cursor = cell.firstCursorPosition();
                // Moving over one character makes charFormat() report the format of the cell's
                // first character.
                cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
                QCOMPARE(cursor.charFormat().fontWeight(), row == 0 ? 600 : int(QFont::Normal));
                QVERIFY(cell.format().toTableCellFormat().leftPadding() > 0);
            }
        }
    }

    void aWideCodeBlockScrollsSideways()
    {
        MarkdownView view;
        // The code line has 212 characters, 12 before the run of 200, and so cannot fit into 240
        // pixels.
        view.resize(240, 200);
        view.show();
        const QString longLine = u"let value = "_qs + QString(200, u'x');
        view.setMarkdown(u"Text before.\n\n```\n"_qs + longLine + u"\n```\n"_qs);
        // Lets pending layout and resize events run, so that the scroll bar's range is up to date
        // when it is read below.
        QCoreApplication::processEvents();
        const QTextBlock code = blockWithText(view.document(), longLine);
        QVERIFY(code.isValid());
        QVERIFY(code.blockFormat().nonBreakableLines());
        // A single layout line shows that the code was not wrapped, and the scroll range below
        // shows that the hidden part can be reached.
        QCOMPARE(code.layout()->lineCount(), 1);
        QVERIFY(view.horizontalScrollBar()->maximum() > 0);
        QVERIFY(formatOf(code).fontFamilies().toStringList().contains(u"monospace"_qs));
    }

    void inlineCodeIsSmallerThanItsText()
    {
        MarkdownView view;
        QFont font = view.font();
        font.setPointSizeF(10);
        view.setFont(font);
        view.setMarkdown(u"Call `scrobble()` now"_qs);
        // The backticks are markup and do not appear in the block's text.
        const QTextBlock block = blockWithText(view.document(), u"Call scrobble() now"_qs);
        QVERIFY(block.isValid());
        bool found = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // Inline code has a character format of its own, which makes it a separate fragment.
            // Its 9.4 points are 0.94 of the 10-point text around it.
            if (it.fragment().text() == u"scrobble()") {
                found = true;
                QCOMPARE(it.fragment().charFormat().fontPointSize(), 9.4);
            }
        }
        // Without this check the test would pass even if no fragment matched and no size was
        // compared.
        QVERIFY(found);
    }

    void aCommandLineOptionStaysOnOneLine()
    {
        MarkdownView view;
        view.setMarkdown(
            u"The workflow is started with **--input-path** and a JSON file that holds all track information."_qs);
        QTextDocument *document = view.document();
        const QTextBlock block = document->begin();
        const QString text = block.text();
        // Both positions are searched for in the document's own text, not counted in the Markdown
        // source. The option holds the first hyphen and the only "path", and adding 3 moves from
        // its "p" to its "h".
        const int first = int(text.indexOf(u"-"_qs));
        const int last = int(text.indexOf(u"path"_qs)) + 3;
        QVERIFY2(first >= 0 && last > first, qPrintable(text));
        QFont bold = view.font();
        // The option is written in strong markup, so its width has to be measured in the bold
        // font.
        bold.setBold(true);
        const int optionWidth = QFontMetrics(bold).horizontalAdvance(u"--input-path"_qs);
        // Every width the option fits in, so each place it could be broken at comes up once.
        const int narrowest = optionWidth + 2 * int(document->documentMargin()) + 8;
        for (int width = narrowest; width <= narrowest + 300; ++width) {
            // Each new width lays the document out again. The line numbers are read afterwards,
            // and if the option's first and last characters share a line, it was not broken.
            document->setTextWidth(width);
            const QTextLayout *layout = block.layout();
            QCOMPARE(layout->lineForTextPosition(first).lineNumber(), layout->lineForTextPosition(last).lineNumber());
        }

        // What is copied is the text as written.
        view.selectAll();
        view.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(),
            u"The workflow is started with --input-path and a JSON file that holds all track information."_qs);
    }

    void linksOpenOnlyThroughTheOpener()
    {
        MarkdownView view;
        QList<QUrl> opened;
        view.setLinkOpener([&opened](const QUrl &url) { opened.append(url); });
        view.setMarkdown(u"[site](https://tunestead.org)"_qs);
        Q_EMIT view.anchorClicked(QUrl(u"https://tunestead.org"_qs));
        QCOMPARE(opened, QList<QUrl> { QUrl(u"https://tunestead.org"_qs) });
        // The source is still empty, so the click did not make the view load the address itself.
        QCOMPARE(view.source(), QUrl());
    }

    // The scheme decides: web and mail addresses are passed on, while file and custom schemes are
    // not. A relative address has no scheme and is not opened either.
    void defaultOpenerPassesOnlyWebAndMailLinks_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QUrl(u"https://tunestead.org/notes"_qs) << true;
        QTest::newRow("http") << QUrl(u"http://example.org"_qs) << true;
        QTest::newRow("mailto") << QUrl(u"mailto:support@tunestead.org"_qs) << true;
        QTest::newRow("file") << QUrl(u"file:///etc/passwd"_qs) << false;
        QTest::newRow("custom scheme") << QUrl(u"tunestead-beta://settings"_qs) << false;
        QTest::newRow("relative") << QUrl(u"notes.html"_qs) << false;
    }

    void defaultOpenerPassesOnlyWebAndMailLinks()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opened);
        // Declared before the scope and the view, so the list outlives both, and the recorder is
        // in place before the view exists.
        QList<QUrl> openedURLs;
        DependencyScope scope;
        testing::recordOpenedURLs(scope, openedURLs);
        MarkdownView view;
        Q_EMIT view.anchorClicked(url);
        // Comparing whole lists also checks that an allowed link is opened exactly once and with
        // its address unchanged.
        QCOMPARE(openedURLs, opened ? QList<QUrl> { url } : QList<QUrl> {});
    }

    void fittingViewIsAsTallAsItsText()
    {
        MarkdownView view;
        view.setFitsContent(true);
        view.setMarkdown(u"one"_qs);
        const int oneLine = view.heightForWidth(300);
        view.setMarkdown(u"one\n\ntwo\n\nthree\n\nfour"_qs);
        QVERIFY(view.heightForWidth(300) > oneLine);
        // Equality is allowed because such short words may still fit on one line each at 60
        // pixels. The narrower view just must not be shorter.
        QVERIFY(view.heightForWidth(60) >= view.heightForWidth(300));
    }

    void localizedMarkdownWithoutTranslationShowsTheDefault()
    {
        LocalizedMarkdown view({ u"welcome.body"_qs, u"**Welcome** to Tunestead"_qs }, QUrl(), QUrl(), u"Welcome"_qs);
        // The asterisks are gone from the plain text, which shows that the default text is
        // rendered as Markdown too.
        QCOMPARE(view.document()->toPlainText(), u"Welcome to Tunestead"_qs);
    }

    void localizedMarkdownFollowsTheLanguage()
    {
        LocalizedMarkdown view({ u"welcome.body"_qs, u"Welcome"_qs }, QUrl(), QUrl(), u"Welcome"_qs);
        // Context and source text match the view's bundle and key, which is what the lookup goes
        // by.
        OneTextTranslator translator(u"Welcome"_qs, u"welcome.body"_qs, u"*Willkommen*"_qs);
        QCoreApplication::installTranslator(&translator);
        // Qt posts the language change to widgets, so the view has its new text only after events
        // are processed.
        QCoreApplication::processEvents();
        QCOMPARE(view.document()->toPlainText(), u"Willkommen"_qs);
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::processEvents();
        // With the translator removed the lookup answers the key again, and the view returns to
        // its default text.
        QCOMPARE(view.document()->toPlainText(), u"Welcome"_qs);

        // Another context's translation is not this view's.
        OneTextTranslator other(u"Settings"_qs, u"welcome.body"_qs, u"Einstellungen"_qs);
        QCoreApplication::installTranslator(&other);
        QCoreApplication::processEvents();
        QCOMPARE(view.document()->toPlainText(), u"Welcome"_qs);
        QCoreApplication::removeTranslator(&other);
    }
};

TUNESTEAD_TEST(MarkdownExtrasTest)
#include "markdown_extras_test.moc"
