#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>

#include <optional>

class QPainter;

namespace tunestead {

/// The image work of the layouts: decoding the cover, filling a frame with it, and the blur,
/// saturation and brightness the layouts apply.
namespace WidgetImages {

/// The cover decoded; a null image for no data or data that is no image.
QImage decodeArtwork(const std::optional<QByteArray> &data);

/// `image` scaled to cover `size` (device pixels `size * ratio`), centred and cropped.
QImage scaledToFill(const QImage &image, const QSize &size, qreal devicePixelRatio);

/// A Gaussian blur of standard deviation `sigma` (device pixels); beyond its edges the image
/// counts as transparent, so the edges fade.
QImage blurred(const QImage &image, qreal sigma);
/// 0 is grey, 1 unchanged.
void adjustSaturation(QImage &image, qreal saturation);
/// Adds `amount` (-1 to 1) to every colour channel.
void adjustBrightness(QImage &image, qreal amount);

/// An empty layer to draw into, as large as `size` at `devicePixelRatio`.
QImage layer(const QSize &size, qreal devicePixelRatio);
/// Draws `layer` at the origin with a shadow in `color` under it: the layer's outline, blurred by
/// `radius` (logical pixels) and moved by `offset`.
void drawWithShadow(QPainter &painter, const QImage &layer, const QColor &color, qreal radius, const QPointF &offset);

} // namespace WidgetImages

} // namespace tunestead
