#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <algorithm>

namespace tunestead::dialog_styles {

/// The red of a failure, an over-long post and a token that cannot be filled.
inline QColor failureRed()
{
    return { 0xff, 0x3b, 0x30 };
}

/// Text in the secondary style: the palette's placeholder colour.
inline QPalette secondary(QPalette palette)
{
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    return palette;
}

/// `font` made `by` points smaller (larger for a negative `by`), never under 6 points.
inline QFont smaller(QFont font, qreal by)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(font.pointSizeF() - by, 6.0));
    return font;
}

} // namespace tunestead::dialog_styles
