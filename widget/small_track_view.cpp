/*
 * Lays out and paints the small widget. The static layout() turns an entry and a size into texts,
 * their box and the fading values, and both painting and the accessible parts start from it, so
 * they agree on positions. Painting goes from back to front: the background is composed in its own
 * image, then the shadowed text is drawn over it.
 */
#include "widget/small_track_view.h"

#include "widget/widget_images.h"
#include "widget/widget_style.h"

#include <QLinearGradient>
#include <QPainter>

namespace tunestead {

namespace {
constexpr qreal kSmallPadding = 16;
}

SmallTrackView::SmallTrackView(NowPlayingEntry entry, QWidget *parent)
    : TrackView(std::move(entry), parent)
{
}

SmallTrackView::Content SmallTrackView::layout(const NowPlayingEntry &entry, const QSize &size)
{
    using namespace TrackViewSupport;
    // Kept at 1 or more so that a tiny widget gives no zero or negative text width: 158 wide
    // leaves 126, while 20 wide gives 1 instead of -12.
    const qreal width = std::max<qreal>(size.width() - 2 * kSmallPadding, 1);
    const auto trailing = Qt::AlignRight;

    Content content;
    content.text.spacing = 2;
    content.text.items.append(
        LaidOutText::layout({ entry.title, WidgetStyle::subheadline(true), white(1), 2, trailing }, width));
    content.text.items.append(
        LaidOutText::layout({ entry.artist, WidgetStyle::subheadline(), white(0.7), 1, trailing }, width));
    if (showsStaleness(entry))
        content.text.items.append(
            LaidOutText::layout({ detailText(entry), WidgetStyle::caption2(), white(0.8), 1, trailing, 0.7 }, width));
    else
        content.text.items.append(
            LaidOutText::layout({ detailText(entry), WidgetStyle::caption2(), white(0.8), 2, trailing, 1, 2 }, width));

    const qreal height = content.text.height();
    // Anchored to the bottom, so longer text grows upwards: with a height of 158 and 60 of text,
    // the box starts at 158 - 16 - 60 = 82.
    content.textBox = QRectF(kSmallPadding, size.height() - kSmallPadding - height, width, height);
    content.contentOpacity = entry.isStale ? 0.6 : 1;
    content.backgroundSaturation = entry.isStale ? 0.4 : 1;
    return content;
}

QList<PaintedView::Part> SmallTrackView::paintedParts() const
{
    const Content shown = content();
    return trackParts(QRectF(rect()), shown.text, shown.textBox);
}

void SmallTrackView::paintEvent(QPaintEvent *)
{
    const Content shown = content();
    const qreal ratio = devicePixelRatioF();
    const QRectF bounds = rect();

    QPainter painter(this);
    WidgetStyle::beginLayout(painter, bounds);

    // The background: the cover (or the quaternary fill) darkened towards the bottom.
    QImage background
        = hasArtwork() ? WidgetImages::scaledToFill(artwork(), size(), ratio) : WidgetImages::layer(size(), ratio);
    {
        // This painter must end with the block, before the saturation step changes the image's
        // pixels.
        QPainter layer(&background);
        if (!hasArtwork())
            layer.fillRect(bounds, WidgetStyle::foreground(4));
        QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(1.0 / 3, Qt::transparent);
        gradient.setColorAt(2.0 / 3, QColor(0, 0, 0, 128));
        gradient.setColorAt(1, QColor(0, 0, 0, 230));
        // Multiplying by black scales the colours by one minus its alpha: the top third stays as
        // it is, about half remains at two thirds, and about a tenth at the bottom.
        layer.setCompositionMode(QPainter::CompositionMode_Multiply);
        layer.fillRect(bounds, gradient);
    }
    if (shown.backgroundSaturation != 1)
        WidgetImages::adjustSaturation(background, shown.backgroundSaturation);
    painter.drawImage(QPointF(0, 0), background);

    // Set after the background is drawn, so staleness fades the text alone; the background loses
    // saturation instead.
    painter.setOpacity(shown.contentOpacity);
    painter.drawImage(QPointF(0, 0), TrackViewSupport::shadowedText(shown.text, shown.textBox, size(), ratio));
}

} // namespace tunestead

#include "moc_small_track_view.cpp"
