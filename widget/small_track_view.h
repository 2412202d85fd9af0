#pragma once

#include "widget/track_view_support.h"

namespace tunestead {

/// The small layout: the cover fills the widget, and title, artist and a third line sit in the
/// bottom trailing corner over a darkening gradient.
class SmallTrackView : public TrackView
{
    Q_OBJECT

public:
    struct Content
    {
        /// Title, artist and the third line, in this order.
        TextStack text;
        /// Where the text stack is drawn.
        QRectF textBox;
        qreal contentOpacity = 1;
        qreal backgroundSaturation = 1;
    };

    explicit SmallTrackView(NowPlayingEntry entry, QWidget *parent = nullptr);

    /// What the layout shows of `entry` in `size`.
    static Content layout(const NowPlayingEntry &entry, const QSize &size);
    Content content() const { return layout(entry(), size()); }

    QList<Part> paintedParts() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tunestead
