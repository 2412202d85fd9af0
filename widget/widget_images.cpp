/*
 * Does the pixel work behind the layouts on premultiplied 32-bit images, where no colour channel
 * may exceed its alpha. The blur runs three box blurs, each over rows and then columns, and the
 * shadow is built on it. The colour changes share one per-pixel loop and cap their results at the
 * alpha. Sizes are given in logical pixels and multiplied by the device pixel ratio, while the
 * blur itself counts device pixels.
 */
#include "widget/widget_images.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tunestead::WidgetImages {

namespace {

/// The three box sizes whose repeated box blur comes close to a Gaussian of `sigma`.
std::array<int, 3> boxSizes(qreal sigma)
{
    constexpr int n = 3;
    // For sigma 4 the ideal width is the root of 65, about 8.06. The odd neighbours are 7 and 9, m
    // is 1.5 and rounds to 2, so the sizes are 7, 7 and 9.
    const qreal ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    // A box needs an odd width to have a centre pixel; blurred() turns it into a whole radius by
    // (size - 1) / 2.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const qreal m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4 * lower - 4);
    std::array<int, 3> sizes {};
    for (int i = 0; i < n; ++i)
        sizes[i] = i < std::lround(m) ? lower : upper;
    return sizes;
}

/// One box blur along a row or column of premultiplied pixels (`stride` apart) into the
/// contiguous `target`, zero beyond the ends.
void boxLine(const QRgb *source, QRgb *target, int length, int stride, int radius)
{
    const int window = 2 * radius + 1;
    int sum[4] = { 0, 0, 0, 0 };
    const auto add = [&](int index, int sign) {
        // Pixels outside count as zero while the division still uses the full window, which is
        // what fades the edges.
        if (index < 0 || index >= length)
            return;
        const QRgb pixel = source[index * stride];
        sum[0] += sign * qAlpha(pixel);
        sum[1] += sign * qRed(pixel);
        sum[2] += sign * qGreen(pixel);
        sum[3] += sign * qBlue(pixel);
    };
    // Fills the window for the first pixel except its leading end. Each step below adds the
    // leading pixel, writes the mean and drops the trailing one, so the cost per pixel does not
    // grow with the radius.
    for (int i = -radius; i < radius; ++i)
        add(i, 1);
    for (int i = 0; i < length; ++i) {
        add(i + radius, 1);
        target[i] = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
        add(i - radius, -1);
    }
}

// Works in place and expects a 32-bit format, which blurred() ensures by converting first.
void boxBlur(QImage &image, int radius)
{
    if (radius <= 0)
        return;
    const int width = image.width();
    const int height = image.height();
    auto *pixels = reinterpret_cast<QRgb *>(image.bits());
    const int stride = int(image.bytesPerLine() / 4);
    // Scratch space as long as the longer side, so it serves both passes. Writing straight into
    // the image would overwrite pixels the window still has to subtract.
    std::vector<QRgb> line(size_t(std::max(width, height)));
    for (int y = 0; y < height; ++y) {
        QRgb *row = pixels + qsizetype(y) * stride;
        boxLine(row, line.data(), width, 1, radius);
        std::copy(line.begin(), line.begin() + width, row);
    }
    for (int x = 0; x < width; ++x) {
        QRgb *column = pixels + x;
        boxLine(column, line.data(), height, stride, radius);
        for (int y = 0; y < height; ++y)
            column[qsizetype(y) * stride] = line[size_t(y)];
    }
}

int clampChannel(qreal value)
{
    return std::clamp(int(std::lround(value)), 0, 255);
}

/// Replaces every premultiplied pixel of `image` by `change` of it.
template<typename Change> void changePixels(QImage &image, Change change)
{
    // The caller's image may change its format here, since the loop reads each pixel as 32-bit
    // premultiplied.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = change(row[x]);
    }
}

} // namespace

QImage decodeArtwork(const std::optional<QByteArray> &data)
{
    if (!data || data->isEmpty())
        return {};
    return QImage::fromData(*data);
}

QImage scaledToFill(const QImage &image, const QSize &size, qreal devicePixelRatio)
{
    if (image.isNull() || size.isEmpty())
        return {};
    const QSize target = size * devicePixelRatio;
    const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // The surplus is cut equally from both sides: a 300 by 200 image for a 100 by 100 target is
    // scaled to 150 by 100 and copied from x = 25.
    QImage cropped = scaled
                         .copy((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2,
                             target.width(), target.height())
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    cropped.setDevicePixelRatio(devicePixelRatio);
    return cropped;
}

QImage blurred(const QImage &image, qreal sigma)
{
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma <= 0 || result.isNull())
        return result;
    for (const int size : boxSizes(sigma))
        boxBlur(result, (size - 1) / 2);
    return result;
}

void adjustSaturation(QImage &image, qreal saturation)
{
    changePixels(image, [saturation](QRgb pixel) {
        // Premultiplied channels mix linearly, so the luminance works on them as they are.
        const qreal luminance = 0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel);
        const auto mix = [&](int channel) {
            // A saturation above 1 can push a channel past the alpha, which premultiplied pixels
            // do not allow.
            return std::min(clampChannel(luminance + saturation * (channel - luminance)), qAlpha(pixel));
        };
        return qRgba(mix(qRed(pixel)), mix(qGreen(pixel)), mix(qBlue(pixel)), qAlpha(pixel));
    });
}

void adjustBrightness(QImage &image, qreal amount)
{
    changePixels(image, [amount](QRgb pixel) {
        // Scaled by the alpha because the channels are premultiplied: 0.1 adds 25.5 to an opaque
        // pixel and 12.8 at alpha 128.
        const qreal shift = amount * qAlpha(pixel);
        const auto move = [&](int channel) { return std::min(clampChannel(channel + shift), qAlpha(pixel)); };
        return qRgba(move(qRed(pixel)), move(qGreen(pixel)), move(qBlue(pixel)), qAlpha(pixel));
    });
}

QImage layer(const QSize &size, qreal devicePixelRatio)
{
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage has undefined contents, so it must be cleared before anything is drawn on it.
    image.fill(Qt::transparent);
    return image;
}

void drawWithShadow(QPainter &painter, const QImage &content, const QColor &color, qreal radius, const QPointF &offset)
{
    const qreal ratio = content.devicePixelRatio();
    QImage shadow = content.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter tint(&shadow);
        // Replaces the content's colours by the shadow colour but keeps its alpha as a mask.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The image carries the pixel ratio, so the rectangle is given in logical pixels.
        tint.fillRect(QRectF(QPointF(0, 0), QSizeF(shadow.size()) / ratio), color);
    }
    // A shadow's radius spreads about twice its standard deviation.
    shadow = blurred(shadow, radius * ratio / 2);
    shadow.setDevicePixelRatio(ratio);
    painter.drawImage(offset, shadow);
    painter.drawImage(QPointF(0, 0), content);
}

} // namespace tunestead::WidgetImages
