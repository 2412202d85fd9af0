/*
 * Encodes a template placeholder as the format of a single text character and draws that character
 * as a labelled chip. format() stores the ID, label and error flag as properties; the text layout
 * later passes the format to PlaceholderChipHandler, whose intrinsicSize() reserves the space and
 * whose drawObject() paints into it. Both derive the label font from the document's default font,
 * so the label fits the space measured for it.
 */
#include "app/ui/dialogs/placeholder_chip.h"

#include "app/ui/dialogs/dialog_styles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextDocument>
#include <QWidget>

namespace tunestead {

namespace placeholder_chip {

QTextCharFormat format(const QString &placeholderID, const QString &displayName, bool isError)
{
    QTextCharFormat chip;
    // The object type is what makes the text layout look up a registered handler; isChip() tests
    // the same value.
    chip.setObjectType(objectType);
    chip.setProperty(placeholderIDProperty, placeholderID);
    chip.setProperty(displayNameProperty, displayName);
    chip.setProperty(isErrorProperty, isError);
    // Centred on the line, so the chip reaches below the baseline like the letters around it.
    chip.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return chip;
}

bool isChip(const QTextFormat &format)
{
    return format.objectType() == objectType;
}

QString placeholderID(const QTextFormat &format)
{
    return format.property(placeholderIDProperty).toString();
}

QString displayName(const QTextFormat &format)
{
    return format.property(displayNameProperty).toString();
}

bool isError(const QTextFormat &format)
{
    return format.property(isErrorProperty).toBool();
}

QFont font(const QFont &base)
{
    QFont chip = base;
    // A font set in pixels reports a point size of -1, so it is shrunk by pixels instead. A 13
    // point base gives 11, while a 7 point base stops at 6.
    if (base.pointSizeF() > 0)
        chip.setPointSizeF(std::max(base.pointSizeF() - 2, 6.0));
    else
        chip.setPixelSize(std::max(base.pixelSize() - 2, 8));
    chip.setWeight(QFont::Medium);
    return chip;
}

QColor baseColour(bool isError, const QPalette &palette)
{
    return isError ? dialog_styles::failureRed() : palette.color(QPalette::Highlight);
}

QSizeF size(const QString &displayName, const QFont &base)
{
    const QFontMetricsF metrics(font(base));
    // A label 40 wide takes 40 + 2 * 6 = 52.
    return { metrics.horizontalAdvance(displayName) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding };
}

} // namespace placeholder_chip

PlaceholderChipHandler::PlaceholderChipHandler(QWidget *view)
    : QObject(view)
    , m_view(view)
{
}

QSizeF PlaceholderChipHandler::intrinsicSize(QTextDocument *document, int, const QTextFormat &format)
{
    return placeholder_chip::size(placeholder_chip::displayName(format), document->defaultFont());
}

void PlaceholderChipHandler::drawObject(
    QPainter *painter, const QRectF &rect, QTextDocument *document, int, const QTextFormat &format)
{
    // The guarded pointer is null once the view is destroyed; a default palette then stands in.
    const QPalette palette = m_view ? m_view->palette() : QPalette();
    const QColor base = placeholder_chip::baseColour(placeholder_chip::isError(format), palette);
    const QString label = placeholder_chip::displayName(format);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Inset by 1 so that the outline and its smoothed edge stay inside the reserved rectangle.
    outline.addRoundedRect(rect.adjusted(1, 1, -1, -1), placeholder_chip::cornerRadius, placeholder_chip::cornerRadius);
    QColor fill = base;
    fill.setAlphaF(0.15);
    painter->fillPath(outline, fill);
    QColor stroke = base;
    stroke.setAlphaF(0.3);
    painter->setPen(QPen(stroke, 0.5));
    painter->drawPath(outline);

    const QFont chipFont = placeholder_chip::font(document->defaultFont());
    painter->setFont(chipFont);
    painter->setPen(base);
    painter->drawText(rect, Qt::AlignCenter, label);
    painter->restore();
}

} // namespace tunestead

#include "moc_placeholder_chip.cpp"
