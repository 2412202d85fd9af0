#pragma once

#include "widget/track_view_support.h"

namespace tunestead {

/// The medium layout: the cover on the leading side, title, artist and a third line beside it,
/// over a blurred copy of the cover.
class MediumTrackView : public TrackView
{
    Q_OBJECT

public:
    struct Content
    {
        /// Where the cover (or the quaternary square) is drawn.
        QRectF artworkBox;
        /// Title, artist and the third line, in this order.
        TextStack text;
        QRectF textBox;
        qreal contentOpacity = 1;
        qreal backgroundSaturation = 1;
    };

    explicit MediumTrackView(NowPlayingEntry entry, QWidget *parent = nullptr);

    /// What the layout shows of `entry` in `size`, with or without a decodable cover.
    static Content layout(const NowPlayingEntry &entry, const QSize &size, bool withArtwork);
    Content content() const { return layout(entry(), size(), hasArtwork()); }

    QList<Part> paintedParts() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tunestead
