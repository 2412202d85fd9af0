/*
 * Paints a waveform and a message in place of a track. Painting and paintedParts() both take their
 * boxes from content(), which runs layout() afresh for the current size, so no geometry is stored
 * and the message is reported where it is painted.
 */
#include "widget/empty_state_view.h"

#include "widget/widget_style.h"

#include <QPainter>

#include <array>

using namespace Qt::StringLiterals;

namespace tunestead {

namespace {

constexpr qreal kSymbolSize = 32;
constexpr qreal kSpacing = 8;
constexpr qreal kPadding = 8;

/// The "waveform" symbol: rounded bars of a sound wave, as wide as the symbol is high.
void drawWaveform(QPainter &painter, const QRectF &box, const QColor &color)
{
    // Each value is a share of the box's height. In a box 32 wide, nine bars give a step of about
    // 3.56 and a bar width of about 1.49.
    static constexpr std::array<qreal, 9> kHeights = { 0.22, 0.48, 0.8, 1.0, 0.62, 0.86, 0.5, 0.3, 0.14 };
    const qreal step = box.width() / kHeights.size();
    // A light weight: thin bars.
    const qreal bar = step * 0.42;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (size_t i = 0; i < kHeights.size(); ++i) {
        const qreal height = std::max(bar, box.height() * kHeights[i]);
        const QRectF shape(box.left() + i * step + (step - bar) / 2, box.center().y() - height / 2, bar, height);
        painter.drawRoundedRect(shape, bar / 2, bar / 2);
    }
    painter.restore();
}

} // namespace

EmptyStateView::EmptyStateView(QWidget *parent)
    : PaintedView(parent)
{
}

QString EmptyStateView::message()
{
    return u"When Tunestead recognizes a song, it'll show up here."_s;
}

EmptyStateView::Content EmptyStateView::layout(const QSize &size)
{
    Content content;
    // At least 1, so a view narrower than its two paddings does not ask for text of zero or
    // negative width.
    const qreal width = std::max<qreal>(size.width() - 2 * kPadding, 1);
    content.message = LaidOutText::layout(
        { message(), WidgetStyle::caption2(), WidgetStyle::foreground(3), 0, Qt::AlignHCenter }, width);
    const qreal height = kSymbolSize + kSpacing + content.message.height();
    // Symbol, gap and message are centred as one block: with a message 30 high in a height of 150,
    // the block is 70, the symbol starts at 40 and the message at 80.
    const qreal top = (size.height() - height) / 2;
    content.symbolBox = QRectF((size.width() - kSymbolSize) / 2, top, kSymbolSize, kSymbolSize);
    content.messageBox = QRectF(kPadding, top + kSymbolSize + kSpacing, width, content.message.height());
    return content;
}

QList<PaintedView::Part> EmptyStateView::paintedParts() const
{
    return { { QAccessible::StaticText, message(), content().messageBox } };
}

void EmptyStateView::paintEvent(QPaintEvent *)
{
    const Content shown = content();
    const QRectF bounds = rect();
    QPainter painter(this);
    WidgetStyle::beginLayout(painter, bounds);
    painter.fillRect(bounds, WidgetStyle::tertiaryFill());

    // Set after the fill, so only the symbol and message fade, not the background.
    painter.setOpacity(shown.opacity);
    drawWaveform(painter, shown.symbolBox, WidgetStyle::foreground(2));
    shown.message.draw(painter, shown.messageBox);
}

} // namespace tunestead

#include "moc_empty_state_view.cpp"
