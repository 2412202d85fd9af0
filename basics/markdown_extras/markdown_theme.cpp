/*
 * Holds the default Markdown look and puts a theme onto a rich-text document in two passes.
 * styleSheet() comes first: its CSS has to be on the document before the HTML is loaded, as Qt
 * applies it while importing. applyTo() then walks the finished document and depends on that
 * import, reading font sizes from the blocks and finding inline code by its font family. Both
 * passes resolve sizes through Metrics, so they need the same base size and pixel ratio. Blocks
 * inside tables are skipped by the block walk and styled afterwards, table by table.
 */
#include "basics/markdown_extras/markdown_theme.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace tunestead {

namespace {

MarkdownTheme makeBasicEnhanced()
{
    MarkdownTheme theme;
    theme.inlineCode.monospaced = true;
    theme.inlineCode.fontSize = em(0.94);

    // Level 2 is 1.7 em, not 1.5.
    constexpr std::array<double, 6> headingSizes { 2, 1.7, 1.17, 1, 0.83, 0.67 };
    for (std::size_t level = 0; level < headingSizes.size(); ++level) {
        MarkdownElementStyle &heading = theme.headings[level];
        // In rem, so the gaps do not grow with the heading: on a 10 pt base at 96 dpi every level
        // gets 20 px above and 13.33 px below, whether its text is 20 pt or 6.7 pt.
        heading.marginTop = rem(1.5);
        heading.marginBottom = rem(1);
        heading.fontWeight = 600;
        heading.fontSize = em(headingSizes[level]);
    }

    theme.paragraph.lineSpacing = em(0.15);
    // A zero that is set differs from an empty value: rule() writes "margin-top: 0.00px", which
    // overrides the engine's own paragraph margin, while an empty one writes nothing.
    theme.paragraph.marginTop = em(0);
    theme.paragraph.marginBottom = em(1);

    theme.listItem.paddingBottom = em(0.45);

    theme.blockquote.italic = true;
    theme.blockquote.paddingLeading = em(2);
    theme.blockquote.paddingTrailing = em(1);

    theme.codeBlockScrollsHorizontally = true;
    theme.codeBlock.lineSpacing = em(0.15);
    theme.codeBlock.paddingLeading = rem(1);
    theme.codeBlock.monospaced = true;
    theme.codeBlock.fontSize = em(0.94);
    theme.codeBlock.marginTop = em(0);
    theme.codeBlock.marginBottom = em(1);

    theme.table.marginTop = em(0);
    theme.table.marginBottom = em(1);

    theme.tableCell.fontWeight = 400;
    theme.tableCell.lineSpacing = em(0.15);
    theme.tableCell.paddingLeading = em(0.72);
    theme.tableCell.paddingTrailing = em(0.72);
    theme.tableCell.paddingTop = em(0.35);
    theme.tableCell.paddingBottom = em(0.35);
    // Copied once the body cell is complete, so the header differs in weight alone. A cell value
    // set below this line would not reach the header.
    theme.tableHeaderCell = theme.tableCell;
    theme.tableHeaderCell.fontWeight = 600;

    theme.thematicBreak.marginTop = em(2);
    theme.thematicBreak.marginBottom = em(2);
    return theme;
}

/// Sizes for one element: its own font size and the base, in points.
struct Metrics
{
    double basePoints;
    // At 96 dpi this is 96 / 72, about 1.33.
    double pixelsPerPoint;

    // An em size scales `currentPoints`, a rem size the base; a style without a size keeps
    // `currentPoints`.
    double fontPoints(const MarkdownElementStyle &style, double currentPoints) const
    {
        return style.fontSize ? style.fontSize->resolved(currentPoints, basePoints) : currentPoints;
    }
    // `elementPoints` is the element's own font size, already resolved. A margin of 1 em on 9.4 pt
    // code at 96 dpi gives 9.4 * 1.33, about 12.53 px.
    double pixels(const RelativeSize &size, double elementPoints) const
    {
        return size.resolved(elementPoints, basePoints) * pixelsPerPoint;
    }
};

// Always writes a decimal point, whatever the locale, as CSS requires.
QString number(double value)
{
    return QString::number(value, 'f', 2);
}

QString rule(const QString &selector, const MarkdownElementStyle &style, const Metrics &metrics)
{
    // The font size resolves against the base, and the margins below then resolve against that
    // result, as em does in CSS.
    const double points = metrics.fontPoints(style, metrics.basePoints);
    QStringList declarations;
    if (style.fontSize)
        declarations << u"font-size: " + number(points) + u"pt";
    if (style.fontWeight)
        declarations << u"font-weight: " + QString::number(*style.fontWeight);
    if (style.italic)
        declarations << QStringLiteral("font-style: italic");
    if (style.monospaced)
        declarations << QStringLiteral("font-family: monospace");
    const auto margin = [&](const char *side, const std::optional<RelativeSize> &size) {
        if (size)
            declarations << u"margin-" + QString::fromLatin1(side) + u": " + number(metrics.pixels(*size, points))
                    + u"px";
    };
    margin("top", style.marginTop);
    margin("bottom", style.marginBottom);
    // Block padding is drawn as margin: the rich-text engine pads table cells only.
    margin("left", style.paddingLeading);
    margin("right", style.paddingTrailing);
    // A style with nothing set yields no rule at all, so the caller can append the result
    // unchecked.
    if (declarations.isEmpty())
        return QString();
    return selector + u" { " + declarations.join(u"; ") + u"; }\n";
}

/// Extra space between the lines of a block, as the rich-text engine's line distance.
void setLineSpacing(QTextBlockFormat &format, const MarkdownElementStyle &style, const Metrics &metrics, double points)
{
    if (style.lineSpacing)
        format.setLineHeight(metrics.pixels(*style.lineSpacing, points), QTextBlockFormat::LineDistanceHeight);
}

// fontPointSize() is 0 when the block's format names no point size, which is the case the fallback
// covers.
double blockPoints(const QTextBlock &block, double fallback)
{
    const double points = block.charFormat().fontPointSize();
    return points > 0 ? points : fallback;
}

void styleTable(QTextTable *table, const MarkdownTheme &theme, const Metrics &metrics)
{
    QTextTableFormat format = table->format();
    if (theme.table.marginTop)
        format.setTopMargin(metrics.pixels(*theme.table.marginTop, metrics.basePoints));
    if (theme.table.marginBottom)
        format.setBottomMargin(metrics.pixels(*theme.table.marginBottom, metrics.basePoints));
    table->setFormat(format);

    for (int row = 0; row < table->rows(); ++row) {
        // Row 0 is the header row of a Markdown table.
        const MarkdownElementStyle &style = row == 0 ? theme.tableHeaderCell : theme.tableCell;
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            // Starts from the cell's present format, so a side for which the theme has no padding
            // keeps what it had.
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            const double points = metrics.fontPoints(style, metrics.basePoints);
            if (style.paddingLeading)
                cellFormat.setLeftPadding(metrics.pixels(*style.paddingLeading, points));
            if (style.paddingTrailing)
                cellFormat.setRightPadding(metrics.pixels(*style.paddingTrailing, points));
            if (style.paddingTop)
                cellFormat.setTopPadding(metrics.pixels(*style.paddingTop, points));
            if (style.paddingBottom)
                cellFormat.setBottomPadding(metrics.pixels(*style.paddingBottom, points));
            // `cell` is const and setFormat() is not, hence the second lookup.
            table->cellAt(row, column).setFormat(cellFormat);

            QTextCursor cursor = cell.firstCursorPosition();
            cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            if (style.fontWeight) {
                QTextCharFormat weight;
                weight.setFontWeight(*style.fontWeight);
                cursor.mergeCharFormat(weight);
            }
            // Starts empty and is merged, so only the line spacing changes and a column's
            // alignment survives.
            QTextBlockFormat blockFormat;
            setLineSpacing(blockFormat, style, metrics, points);
            cursor.mergeBlockFormat(blockFormat);
        }
    }
}

} // namespace

MarkdownTheme MarkdownTheme::basicEnhanced()
{
    static const MarkdownTheme theme = makeBasicEnhanced();
    return theme;
}

QString MarkdownTheme::styleSheet(double basePointSize, double pixelsPerPoint) const
{
    const Metrics metrics { basePointSize, pixelsPerPoint };
    QString css;
    // Index 0 is h1 and index 5 is h6.
    for (std::size_t level = 0; level < headings.size(); ++level)
        css += rule(u"h" + QString::number(level + 1), headings[level], metrics);
    css += rule(QStringLiteral("p"), paragraph, metrics);
    css += rule(QStringLiteral("blockquote"), blockquote, metrics);
    css += rule(QStringLiteral("pre"), codeBlock, metrics);
    if (codeBlockScrollsHorizontally)
        css += QStringLiteral("pre { white-space: pre; }\n");
    // The size is left out on purpose: a `code` rule would also match code nested in a `pre` and
    // shrink it a second time. applyTo() sets it for inline code only.
    if (inlineCode.monospaced)
        css += QStringLiteral("code { font-family: monospace; }\n");
    if (tableHeaderCell.fontWeight)
        css += u"th { font-weight: " + QString::number(*tableHeaderCell.fontWeight) + u"; }\n";
    return css;
}

void MarkdownTheme::applyTo(QTextDocument *document, double basePointSize, double pixelsPerPoint) const
{
    const Metrics metrics { basePointSize, pixelsPerPoint };
    QTextCursor cursor(document);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        // Cell blocks belong to styleTable(), which runs after this loop.
        if (cursor.currentTable())
            continue;
        // A copy of the block's format: branches change single properties, and setBlockFormat()
        // below writes the whole back, keeping the margins that came from the style sheet.
        QTextBlockFormat format = block.blockFormat();
        const double points = blockPoints(block, basePointSize);
        // Lines that may not break are the only mark of a code block here. It is tested before the
        // list, so code inside a list item gets the code spacing and not the item's bottom gap.
        const bool isCode = format.nonBreakableLines();
        if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
            if (thematicBreak.marginTop)
                format.setTopMargin(metrics.pixels(*thematicBreak.marginTop, points));
            if (thematicBreak.marginBottom)
                format.setBottomMargin(metrics.pixels(*thematicBreak.marginBottom, points));
        } else if (format.headingLevel() > 0) {
            // Headings are complete after the style sheet. Leaving here also skips the inline code
            // step, so code in a heading keeps its size.
            continue;
        } else if (isCode) {
            setLineSpacing(format, codeBlock, metrics, points);
        } else if (block.textList()) {
            // Blocks have no padding, so the gap becomes the bottom margin: 0.45 em on 10 pt at 96
            // dpi is 6 px.
            if (listItem.paddingBottom)
                format.setBottomMargin(metrics.pixels(*listItem.paddingBottom, points));
        } else {
            setLineSpacing(format, paragraph, metrics, points);
        }
        cursor.setBlockFormat(format);

        // Inline code takes its size from the text around it.
        if (isCode || !inlineCode.fontSize)
            continue;
        // Collected first: changing a format may split or merge the fragments being walked.
        QList<std::pair<int, int>> codeSpans;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // This name has to match the family that styleSheet() writes for `code`.
            if (fragment.charFormat().fontFamilies().toStringList().contains(u"monospace"))
                codeSpans.append({ fragment.position(), fragment.length() });
        }
        // A format change moves no text, so the collected positions stay valid throughout.
        for (const auto &[position, length] : codeSpans) {
            QTextCursor span(document);
            span.setPosition(position);
            span.setPosition(position + length, QTextCursor::KeepAnchor);
            QTextCharFormat size;
            size.setFontPointSize(inlineCode.fontSize->resolved(points, basePointSize));
            span.mergeCharFormat(size);
        }
    }

    // Visits the direct children of the root frame and does not descend further.
    for (QTextFrame *frame : document->rootFrame()->childFrames()) {
        if (auto *textTable = qobject_cast<QTextTable *>(frame))
            styleTable(textTable, *this, metrics);
    }
}

} // namespace tunestead
