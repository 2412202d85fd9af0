#pragma once

#include <QAccessible>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace tunestead {

/// A view that paints its texts and pictures itself. A screen reader finds each of them as a
/// child of the view: a text or a picture with its name, where it is drawn.
class PaintedView : public QWidget
{
    Q_OBJECT

public:
    struct Part
    {
        QAccessible::Role role = QAccessible::StaticText;
        QString name;
        /// In the view's coordinates.
        QRectF box;
        bool operator==(const Part &) const = default;
    };

    /// What the view draws now, in reading order; decorations are left out.
    virtual QList<Part> paintedParts() const = 0;

protected:
    explicit PaintedView(QWidget *parent);
};

} // namespace tunestead
