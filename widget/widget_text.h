#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace tunestead {

/// A text of a layout and how it may be set.
struct TextBlock
{
    QString text;
    QFont font;
    QColor color = Qt::white;
    /// 0 for no limit; the last line that fits ends in "…" when the text is longer.
    int maxLines = 0;
    Qt::Alignment alignment = Qt::AlignLeading;
    /// A single line may shrink down to this share of its size before it is cut.
    qreal minimumScaleFactor = 1;
    /// Extra space between lines.
    qreal lineSpacing = 0;
};

/// A text broken into the lines it is drawn in.
struct LaidOutText
{
    QStringList lines;
    QFont font;
    QColor color;
    Qt::Alignment alignment = Qt::AlignLeading;
    qreal lineHeight = 0;
    qreal lineSpacing = 0;
    /// The widest line.
    qreal width = 0;

    qreal height() const;
    bool isEmpty() const { return lines.isEmpty(); }

    /// Breaks `block` into lines no wider than `width`.
    static LaidOutText layout(const TextBlock &block, qreal width);

    /// Draws the lines from the top of `box`, each aligned within its width.
    void draw(QPainter &painter, const QRectF &box) const;
};

/// Texts set one below the other.
struct TextStack
{
    QList<LaidOutText> items;
    qreal spacing = 0;

    /// The stack's height; empty texts take no room and no spacing.
    qreal height() const;
    void draw(QPainter &painter, const QRectF &box) const;
};

} // namespace tunestead
