/*
 * Supplies the colours, fonts and outlines the widget's layouts draw with. The functions keep no
 * state; the named text styles go through systemFont(), so they follow the application's font
 * family. A layout calls beginLayout() before drawing anything of its own, because that sets the
 * clip and paints the ground the rest lies on.
 */
#include "widget/widget_style.h"

#include <QGuiApplication>
#include <QPainter>

#include <algorithm>

namespace tunestead::WidgetStyle {

QColor background()
{
    return QColor(0x1C, 0x1C, 0x1E);
}

QColor foreground(int level)
{
    // White, less opaque at each level; stronger than a window's labels, as the widget sits on
    // any wallpaper.
    static constexpr qreal kAlpha[] = { 1.0, 0.6, 0.42, 0.1 };
    QColor color(Qt::white);
    // Levels count from 1 and are clamped to the table: 2 gives 0.6, 0 is taken as 1 and 7 as 4,
    // so no level reads past its ends.
    color.setAlphaF(float(kAlpha[std::clamp(level, 1, 4) - 1]));
    return color;
}

QColor tertiaryFill()
{
    return QColor(118, 118, 128, 61);
}

QFont systemFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

QFont subheadline(bool bold)
{
    return systemFont(11, bold ? QFont::Bold : QFont::Normal);
}

QFont caption2()
{
    return systemFont(10, QFont::Normal);
}

QFont title3(bool bold)
{
    return systemFont(15, bold ? QFont::Bold : QFont::Normal);
}

void beginLayout(QPainter &painter, const QRectF &bounds)
{
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    // The clip comes before the fill, so the corners outside the outline stay unpainted. It is
    // left set on the painter and also bounds what the layout draws afterwards.
    painter.setClipPath(shape(bounds));
    painter.fillRect(bounds, background());
}

QPainterPath shape(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
    return path;
}

QPainterPath unevenRoundedRect(const QRectF &rect, qreal leading, qreal trailing)
{
    // Each radius is held to half the shorter side so that neighbouring arcs cannot overlap: in a
    // 40x20 rectangle a radius of 24 becomes 10.
    const qreal l = std::min({ leading, rect.width() / 2, rect.height() / 2 });
    const qreal t = std::min({ trailing, rect.width() / 2, rect.height() / 2 });
    QPainterPath path;
    path.moveTo(rect.left() + l, rect.top());
    path.lineTo(rect.right() - t, rect.top());
    // Angles start at three o'clock and grow counter-clockwise, so the sweep of -90 runs
    // clockwise, here from the top of the circle to its right side. The outline goes round the
    // same way at each corner.
    path.arcTo(QRectF(rect.right() - 2 * t, rect.top(), 2 * t, 2 * t), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - t);
    path.arcTo(QRectF(rect.right() - 2 * t, rect.bottom() - 2 * t, 2 * t, 2 * t), 0, -90);
    path.lineTo(rect.left() + l, rect.bottom());
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * l, 2 * l, 2 * l), 270, -90);
    path.lineTo(rect.left(), rect.top() + l);
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * l, 2 * l), 180, -90);
    path.closeSubpath();
    return path;
}

} // namespace tunestead::WidgetStyle
