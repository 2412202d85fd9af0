#pragma once

#include "widget/now_playing_entry.h"
#include "widget/painted_view.h"
#include "widget/widget_text.h"

#include <QImage>
#include <QSize>

namespace tunestead {

/// What the small and medium layouts share.
namespace TrackViewSupport {

/// Whether the third line is the staleness label (else the album and year).
bool showsStaleness(const NowPlayingEntry &entry);
/// The third line's text: the staleness label for a stale entry, else the album and year.
QString detailText(const NowPlayingEntry &entry);

/// The text colour at `opacity`.
QColor white(qreal opacity);

/// Draws `stack` into `box` of a layer as large as `size`, with the layouts' text shadow
/// (black at 60 %, radius 4, one pixel down).
QImage shadowedText(const TextStack &stack, const QRectF &box, const QSize &size, qreal devicePixelRatio);

} // namespace TrackViewSupport

/// A layout's view: paints one entry, decoding its cover when it is built.
class TrackView : public PaintedView
{
    Q_OBJECT

public:
    const NowPlayingEntry &entry() const { return m_entry; }
    bool hasArtwork() const { return !m_artwork.isNull(); }

protected:
    TrackView(NowPlayingEntry entry, QWidget *parent);

    /// The cover (when there is one) where `cover` is drawn, then each text of `text` where it is
    /// drawn from the top of `textBox`: what a screen reader reads of the entry.
    QList<Part> trackParts(const QRectF &cover, const TextStack &text, const QRectF &textBox) const;

    const QImage &artwork() const { return m_artwork; }

private:
    NowPlayingEntry m_entry;
    QImage m_artwork;
};

} // namespace tunestead
