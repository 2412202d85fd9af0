/*
 * Lays out and paints a track as a row: cover or bare square first, text beside it, over a
 * background. layout() turns an entry, a size and whether there is a cover into boxes, text and
 * the strengths of dimming and colour. paintEvent() and paintedParts() both start from that
 * result, so what is reported matches what is drawn. Painting goes from back to front, with the
 * row built in an image of its own before it is put over the background.
 */
#include "widget/medium_track_view.h"

#include "widget/widget_images.h"
#include "widget/widget_style.h"

#include <QPainter>

namespace tunestead {

namespace {
constexpr qreal kArtworkPadding = 8;
constexpr qreal kMediumSpacing = 12;
constexpr qreal kTrailingPadding = 16;
constexpr qreal kLeadingRadius = 22;
constexpr qreal kTrailingRadius = 4;
} // namespace

MediumTrackView::MediumTrackView(NowPlayingEntry entry, QWidget *parent)
    : TrackView(std::move(entry), parent)
{
}

MediumTrackView::Content MediumTrackView::layout(const NowPlayingEntry &entry, const QSize &size, bool withArtwork)
{
    using namespace TrackViewSupport;
    Content content;
    // The text starts after a full square of this side in both cases, so it does not shift when
    // the cover is absent. At 340 x 160 the cover is 144 square at (8, 8), the bare square is 160,
    // and the text starts at 172 and is 152 wide.
    const qreal side = size.height();
    // The cover keeps a padding round it; the bare square reaches the edges.
    content.artworkBox = withArtwork
        ? QRectF(kArtworkPadding, kArtworkPadding, side - 2 * kArtworkPadding, side - 2 * kArtworkPadding)
        : QRectF(0, 0, side, side);

    const qreal left = side + kMediumSpacing;
    const qreal width = std::max<qreal>(size.width() - left - kTrailingPadding, 1);
    const auto leading = Qt::AlignLeft;
    content.text.spacing = 4;
    content.text.items.append(
        LaidOutText::layout({ entry.title, WidgetStyle::title3(true), white(1), 3, leading }, width));
    content.text.items.append(
        LaidOutText::layout({ entry.artist, WidgetStyle::title3(), white(0.7), 2, leading }, width));
    // This choice affects only how the third line is laid out; the dimming and saturation below
    // follow entry.isStale alone.
    if (showsStaleness(entry))
        content.text.items.append(
            LaidOutText::layout({ detailText(entry), WidgetStyle::subheadline(), white(0.8), 0, leading }, width));
    else
        content.text.items.append(LaidOutText::layout(
            { detailText(entry), WidgetStyle::subheadline(), white(0.8), 2, leading, 1, 2 }, width));

    const qreal height = content.text.height();
    // Text taller than the view runs over the top and bottom equally: 180 in a height of 160
    // starts at -10.
    content.textBox = QRectF(left, (size.height() - height) / 2, width, height);
    content.contentOpacity = entry.isStale ? 0.6 : 1;
    content.backgroundSaturation = entry.isStale ? 0.3 : 0.7;
    return content;
}

QList<PaintedView::Part> MediumTrackView::paintedParts() const
{
    const Content shown = content();
    return trackParts(shown.artworkBox, shown.text, shown.textBox);
}

void MediumTrackView::paintEvent(QPaintEvent *)
{
    const Content shown = content();
    const qreal ratio = devicePixelRatioF();
    const QRectF bounds = rect();

    QPainter painter(this);
    WidgetStyle::beginLayout(painter, bounds);

    if (hasArtwork()) {
        // The blur radius is multiplied by the pixel ratio, 20 becoming 40 at a ratio of 2, to
        // keep the blur in proportion on denser screens.
        QImage background = WidgetImages::blurred(WidgetImages::scaledToFill(artwork(), size(), ratio), 20 * ratio);
        WidgetImages::adjustSaturation(background, shown.backgroundSaturation);
        WidgetImages::adjustBrightness(background, -0.2);
        background.setDevicePixelRatio(ratio);
        painter.drawImage(QPointF(0, 0), background);
    } else {
        painter.fillRect(bounds, WidgetStyle::foreground(4));
    }

    // The whole row, cover included, dims for a stale entry.
    QImage row = WidgetImages::layer(size(), ratio);
    {
        // Everything goes into the row at full strength and the opacity is applied once to the
        // finished image. Fading each piece by itself would let the cover's shadow show through
        // text lying over it.
        QPainter layer(&row);
        layer.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        if (hasArtwork()) {
            QImage cover = WidgetImages::layer(size(), ratio);
            {
                QPainter coverPainter(&cover);
                coverPainter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
                // The clip stays within the cover's own layer: set on the row, it would also cut
                // off the shadow, which falls outside the rounded shape.
                coverPainter.setClipPath(
                    WidgetStyle::unevenRoundedRect(shown.artworkBox, kLeadingRadius, kTrailingRadius));
                coverPainter.drawImage(shown.artworkBox.topLeft(),
                    WidgetImages::scaledToFill(artwork(), shown.artworkBox.size().toSize(), ratio));
            }
            WidgetImages::drawWithShadow(layer, cover, QColor(0, 0, 0, 191), 12, QPointF(4, 0));
        } else {
            layer.fillRect(shown.artworkBox, WidgetStyle::foreground(4));
        }
        layer.drawImage(QPointF(0, 0), TrackViewSupport::shadowedText(shown.text, shown.textBox, size(), ratio));
    }
    painter.setOpacity(shown.contentOpacity);
    painter.drawImage(QPointF(0, 0), row);
}

} // namespace tunestead

#include "moc_medium_track_view.cpp"
