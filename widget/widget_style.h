#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace tunestead {

/// The widget's one appearance: dark, as its white text over artwork needs. Sizes are in
/// device-independent pixels, which stand for the points of the layouts.
namespace WidgetStyle {

/// The radius of the widget's rounded corners.
constexpr qreal kCornerRadius = 24;

/// The widget's own background, under every layout.
QColor background();
/// The hierarchical foreground levels: primary, secondary, tertiary and quaternary.
QColor foreground(int level);
/// The system fill at its tertiary level (the empty state's background).
QColor tertiaryFill();

/// The text styles the layouts use, in the application's font family.
QFont subheadline(bool bold = false);
QFont caption2();
QFont title3(bool bold = false);
QFont systemFont(qreal pixelSize, QFont::Weight weight);

/// Readies `painter` for a layout in `bounds`: smooth drawing, clipped to the widget's outline,
/// over the widget's background.
void beginLayout(QPainter &painter, const QRectF &bounds);

/// The widget's outline in `rect`.
QPainterPath shape(const QRectF &rect);
/// A rectangle with its leading corners rounded by `leading` and its trailing ones by
/// `trailing`.
QPainterPath unevenRoundedRect(const QRectF &rect, qreal leading, qreal trailing);

} // namespace WidgetStyle

} // namespace tunestead
