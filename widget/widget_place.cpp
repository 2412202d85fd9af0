#include "widget/widget_place.h"

#include "kit/settings/application_paths.h"
#include "kit/settings/settings.h"

#include <QDir>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace tunestead::WidgetPlace {

namespace {

/// How far `rect` lies from `area`: the squared gap between them, 0 when they touch or overlap.
/// Edges are subtracted in 64 bits and squared in floating point: a rectangle near the ends of the
/// int range is still a rectangle.
double squaredGap(const QRect &rect, const QRect &area)
{
    const auto dx
        = double(std::max<qint64>({ 0, qint64(area.left()) - rect.right(), qint64(rect.left()) - area.right() }));
    const auto dy
        = double(std::max<qint64>({ 0, qint64(area.top()) - rect.bottom(), qint64(rect.top()) - area.bottom() }));
    return dx * dx + dy * dy;
}

/// The start of a span of `length` from `start`, moved only as far as it must to lie in
/// [`low`, `high`], its start kept in the range when it is longer.
int within(qint64 start, qint64 length, qint64 low, qint64 high)
{
    if (start + length - 1 > high)
        start = high - length + 1;
    return int(std::max(start, low));
}

/// The area `rect` and `area` share.
qint64 overlap(const QRect &rect, const QRect &area)
{
    const qint64 width = std::min<qint64>(rect.right(), area.right()) - std::max<qint64>(rect.left(), area.left()) + 1;
    const qint64 height = std::min<qint64>(rect.bottom(), area.bottom()) - std::max<qint64>(rect.top(), area.top()) + 1;
    return width > 0 && height > 0 ? width * height : 0;
}

} // namespace

QString settingsFilePath()
{
    return QDir(ApplicationPaths::configFolder()).filePath(u"widget.ini"_s);
}

const SettingKey<std::optional<QPoint>> &placeKey()
{
    static const SettingKey<std::optional<QPoint>> key { u"place"_s, std::nullopt };
    return key;
}

const SettingKey<QString> &sizeKey()
{
    static const SettingKey<QString> key { u"size"_s, QString() };
    return key;
}

WidgetFamily startingFamily(const Settings &places, std::optional<WidgetFamily> asked)
{
    if (asked)
        return *asked;
    return NowPlayingWidget::familyNamed(places.value(sizeKey())).value_or(WidgetFamily::systemSmall);
}

QPoint defaultPlace(const QSize &size, const QRect &area)
{
    return { area.right() - size.width() - 24, area.top() + 24 };
}

QPoint onScreen(const QRect &widget, const QList<QRect> &areas)
{
    if (areas.isEmpty())
        return widget.topLeft();
    const QRect *best = &areas.first();
    for (const QRect &area : areas) {
        const qint64 shared = overlap(widget, area);
        const qint64 bestShared = overlap(widget, *best);
        if (shared > bestShared || (shared == 0 && bestShared == 0 && squaredGap(widget, area) < squaredGap(widget, *best)))
            best = &area;
    }
    const qint64 width = qint64(widget.right()) - widget.left() + 1;
    const qint64 height = qint64(widget.bottom()) - widget.top() + 1;
    return { within(widget.left(), width, best->left(), best->right()),
        within(widget.top(), height, best->top(), best->bottom()) };
}

bool withinReach(const QPoint &place)
{
    constexpr int low = std::numeric_limits<qint16>::min();
    constexpr int high = std::numeric_limits<qint16>::max();
    return place.x() >= low && place.x() <= high && place.y() >= low && place.y() <= high;
}

} // namespace tunestead::WidgetPlace
