/*
 * Supplies the third line's wording, the shadowed text and the accessible parts for the track
 * layouts. One test, showsStaleness(), decides between the age and the album line, so layouts that
 * ask it style the same text that detailText() returns. TrackView keeps the entry and its decoded
 * cover for the views built on it.
 */
#include "widget/track_view_support.h"

#include "widget/album_year_label.h"
#include "widget/staleness_label.h"
#include "widget/widget_images.h"

#include <QPainter>

namespace tunestead {

namespace TrackViewSupport {

bool showsStaleness(const NowPlayingEntry &entry)
{
    // A stale entry without a recognition time falls back to the album line; detailText() relies
    // on this check before it dereferences the time.
    return entry.isStale && entry.recognizedAt.has_value();
}

QString detailText(const NowPlayingEntry &entry)
{
    if (showsStaleness(entry))
        return StalenessLabel::text(*entry.recognizedAt, entry.date);
    return AlbumYearLabel::text(entry.albumTitle, entry.releaseYear);
}

QColor white(qreal opacity)
{
    QColor color(Qt::white);
    color.setAlphaF(float(opacity));
    return color;
}

QImage shadowedText(const TextStack &stack, const QRectF &box, const QSize &size, qreal devicePixelRatio)
{
    // The text gets a layer of its own because the shadow is made from that layer's outline. Its
    // painter ends with the block, before the layer is read.
    QImage text = WidgetImages::layer(size, devicePixelRatio);
    {
        QPainter painter(&text);
        painter.setRenderHint(QPainter::TextAntialiasing);
        stack.draw(painter, box);
    }
    QImage result = WidgetImages::layer(size, devicePixelRatio);
    QPainter painter(&result);
    WidgetImages::drawWithShadow(painter, text, QColor(0, 0, 0, 153), 4, QPointF(0, 1));
    return result;
}

} // namespace TrackViewSupport

// The cover is decoded from m_entry, since the parameter has been moved from by then. This needs
// m_entry to be declared before m_artwork.
TrackView::TrackView(NowPlayingEntry entry, QWidget *parent)
    : PaintedView(parent)
    , m_entry(std::move(entry))
    , m_artwork(WidgetImages::decodeArtwork(m_entry.artworkData))
{
}

QList<PaintedView::Part> TrackView::trackParts(const QRectF &cover, const TextStack &text, const QRectF &textBox) const
{
    QList<Part> parts;
    if (hasArtwork()) {
        const QString of = m_entry.albumTitle && !m_entry.albumTitle->isEmpty() ? *m_entry.albumTitle : m_entry.title;
        parts.append({ QAccessible::Graphic, QStringLiteral("Cover of ") + of, cover });
    }
    // The whole texts, also where the drawn lines are cut short.
    const QStringList texts { m_entry.title, m_entry.artist, TrackViewSupport::detailText(m_entry) };
    qreal y = textBox.top();
    for (qsizetype i = 0; i < text.items.size() && i < texts.size(); ++i) {
        const LaidOutText &item = text.items[i];
        if (item.isEmpty())
            continue;
        parts.append({ QAccessible::StaticText, texts[i], QRectF(textBox.left(), y, textBox.width(), item.height()) });
        y += item.height() + text.spacing;
    }
    return parts;
}

} // namespace tunestead

#include "moc_track_view_support.cpp"
