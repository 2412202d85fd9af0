#include "widget/track_view_support.h"

#include "widget/album_year_label.h"
#include "widget/staleness_label.h"
#include "widget/widget_images.h"

#include <QPainter>

namespace tunestead {

namespace TrackViewSupport {

bool showsStaleness(const NowPlayingEntry &entry)
{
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

TrackView::TrackView(NowPlayingEntry entry, QWidget *parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
    , m_artwork(WidgetImages::decodeArtwork(m_entry.artworkData))
{
}

} // namespace tunestead

#include "moc_track_view_support.cpp"
