/*
 * Supplies an alert's picture from the icon theme if that has enough pixels, and otherwise paints
 * a coloured shape with a character on it. The painted one is laid out in logical units on a
 * pixmap that carries the device pixel ratio, so the same proportions serve each scale.
 */
#include "basics/view_extensions/alert_pixmap.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tunestead {

namespace {

// Kinds other than warning, critical and question fall through to the information icon.
QString themeName(QStyle::StandardPixmap kind)
{
    switch (kind) {
    case QStyle::SP_MessageBoxWarning:
        return QStringLiteral("dialog-warning");
    case QStyle::SP_MessageBoxCritical:
        return QStringLiteral("dialog-error");
    case QStyle::SP_MessageBoxQuestion:
        return QStringLiteral("dialog-question");
    default:
        break;
    }
    return QStringLiteral("dialog-information");
}

} // namespace

QPixmap alertPixmap(QStyle::StandardPixmap kind, int size, qreal devicePixelRatio)
{
    const QString name = themeName(kind);
    if (QIcon::hasThemeIcon(name)) {
        // The width counts device pixels: size 48 at ratio 1.5 needs 72, so a theme whose largest
        // bitmap is 48 wide falls through to the drawing.
        const QPixmap themed = QIcon::fromTheme(name).pixmap(QSize(size, size), devicePixelRatio);
        // A theme with bitmaps only in smaller sizes would blur as the style's does.
        if (themed.width() >= int(std::lround(size * devicePixelRatio)))
            return themed;
    }
    const int pixels = int(std::lround(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    // Set before the painter opens, so that the coordinates below run to size and not to pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.5, 0.5, size - 1.0, size - 1.0);
    QPainterPath shape;
    QColor fill;
    QColor mark = Qt::white;
    QString glyph = QStringLiteral("!");
    if (kind == QStyle::SP_MessageBoxWarning) {
        // A rounded triangle, its mark low in it where it is widest.
        shape.moveTo(box.center().x(), box.top() + size * 0.06);
        shape.lineTo(box.right(), box.bottom() - size * 0.06);
        shape.lineTo(box.left(), box.bottom() - size * 0.06);
        shape.closeSubpath();
        fill = QColor(0xf0, 0xa3, 0x0a);
        mark = QColor(0x2e, 0x23, 0x00);
    } else {
        shape.addEllipse(box);
        fill = kind == QStyle::SP_MessageBoxCritical ? QColor(0xda, 0x2c, 0x38) : QColor(0x2a, 0x76, 0xc6);
        if (kind == QStyle::SP_MessageBoxQuestion)
            glyph = QStringLiteral("?");
        else if (kind != QStyle::SP_MessageBoxCritical)
            glyph = QStringLiteral("i");
    }
    // The round join is what rounds the triangle's corners; the path itself has sharp ones.
    painter.setPen(QPen(fill.darker(115), size / 32.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawPath(shape);
    QFont font = painter.font();
    font.setBold(true);
    // Truncated to whole pixels: size 32 gives 17 for the triangle and 19 for the circle. The
    // floor of 1 is for tiny sizes, as a font's pixel size must be above zero.
    font.setPixelSize(qMax(1, int(size * (kind == QStyle::SP_MessageBoxWarning ? 0.55 : 0.62))));
    painter.setFont(font);
    painter.setPen(mark);
    QRectF markArea = box;
    // At size 32 the area starts at 7.54 instead of 0.5, which moves the centre of the mark from
    // 16 down to about 19.5.
    if (kind == QStyle::SP_MessageBoxWarning)
        markArea.setTop(box.top() + size * 0.22);
    painter.drawText(markArea, Qt::AlignCenter, glyph);
    return pixmap;
}

} // namespace tunestead
