/*
 * Breaks texts into lines that fit a width, then measures and draws them. LaidOutText::layout()
 * settles the font size first, then the lines, then their measures, since each step depends on the
 * one before. The result carries everything draw() needs, so heights can be asked for before
 * anything is painted. TextStack puts several such texts below each other.
 */
#include "widget/widget_text.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace tunestead {

namespace {

/// The lines of `text` in `font`, wrapped at words (or anywhere inside a word too long), the
/// last one cut with "…" when `maxLines` is reached.
QStringList wrap(const QString &raw, const QFont &font, qreal width, int maxLines)
{
    // Line breaks of the record's texts are set as spaces: the layouts set their own.
    const QString text = raw.simplified();
    QStringList lines;
    if (text.isEmpty())
        return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last allowed line takes all the text that is left, not just its own share, so that
        // elidedText() can see whether anything must be cut; a rest that fits comes back whole.
        // With maxLines 0 this branch is never entered.
        if (maxLines > 0 && lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

qreal LaidOutText::height() const
{
    if (lines.isEmpty())
        return 0;
    // Spacing lies only between lines: three lines of 14 with a spacing of 2 make 42 + 4 = 46.
    return lines.size() * lineHeight + (lines.size() - 1) * lineSpacing;
}

LaidOutText LaidOutText::layout(const TextBlock &block, qreal width)
{
    LaidOutText laid;
    laid.font = block.font;
    laid.color = block.color;
    laid.alignment = block.alignment;
    laid.lineSpacing = block.lineSpacing;
    // A one-line text may shrink before it is cut.
    if (block.maxLines == 1 && block.minimumScaleFactor < 1) {
        const qreal natural = QFontMetricsF(block.font).horizontalAdvance(block.text);
        if (natural > width && natural > 0) {
            // A text 200 wide in a width of 150 asks for a scale of 0.75, so 15 px becomes 11.25
            // and is cut to 11. With a minimum of 0.9 the size would be 13, and wrap() would then
            // shorten the text.
            const qreal scale = std::max(block.minimumScaleFactor, width / natural);
            laid.font.setPixelSize(std::max(1, int(block.font.pixelSize() * scale)));
        }
    }
    laid.lines = wrap(block.text, laid.font, width, block.maxLines);
    // Measured with the font as it may have been shrunk above, not with the block's own.
    const QFontMetricsF metrics(laid.font);
    laid.lineHeight = metrics.height();
    for (const QString &line : std::as_const(laid.lines))
        laid.width = std::max(laid.width, metrics.horizontalAdvance(line));
    return laid;
}

void LaidOutText::draw(QPainter &painter, const QRectF &box) const
{
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    qreal y = box.top();
    for (const QString &line : lines) {
        painter.drawText(QRectF(box.left(), y, box.width(), lineHeight), int(alignment | Qt::AlignVCenter), line);
        y += lineHeight + lineSpacing;
    }
    painter.restore();
}

qreal TextStack::height() const
{
    qreal total = 0;
    int drawn = 0;
    for (const LaidOutText &item : items) {
        if (item.isEmpty())
            continue;
        total += item.height();
        ++drawn;
    }
    // The max() keeps a stack with nothing to draw at 0 instead of minus one spacing.
    return total + std::max(0, drawn - 1) * spacing;
}

void TextStack::draw(QPainter &painter, const QRectF &box) const
{
    qreal y = box.top();
    for (const LaidOutText &item : items) {
        // Must skip the same items as height(), or the stack would not fill the room measured for
        // it.
        if (item.isEmpty())
            continue;
        item.draw(painter, QRectF(box.left(), y, box.width(), item.height()));
        y += item.height() + spacing;
    }
}

} // namespace tunestead
