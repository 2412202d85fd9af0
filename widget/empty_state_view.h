#pragma once

#include "widget/painted_view.h"
#include "widget/widget_text.h"

namespace tunestead {

/// What the widget shows before Tunestead has recognized a song: a waveform and a line saying
/// so.
class EmptyStateView : public PaintedView
{
    Q_OBJECT

public:
    struct Content
    {
        /// Where the waveform symbol is drawn.
        QRectF symbolBox;
        LaidOutText message;
        QRectF messageBox;
        qreal opacity = 0.7;
    };

    explicit EmptyStateView(QWidget *parent = nullptr);

    /// "When Tunestead recognizes a song, it'll show up here."
    static QString message();
    static Content layout(const QSize &size);
    Content content() const { return layout(size()); }

    /// The message; the waveform only decorates it.
    QList<Part> paintedParts() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tunestead
