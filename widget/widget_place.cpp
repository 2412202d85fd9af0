#include "widget/widget_place.h"

#include "kit/settings/application_paths.h"

#include <QDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tunestead::WidgetPlace {

namespace {

/// How far `rect` lies from `area`: the squared gap between them, 0 when they touch or overlap.
qint64 squaredGap(const QRect &rect, const QRect &area)
{
    const qint64 dx = std::max({ 0, area.left() - rect.right(), rect.left() - area.right() });
    const qint64 dy = std::max({ 0, area.top() - rect.bottom(), rect.top() - area.bottom() });
    return dx * dx + dy * dy;
}

qint64 overlap(const QRect &rect, const QRect &area)
{
    const QRect common = rect.intersected(area);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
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
    QRect placed = widget;
    if (placed.right() > best->right())
        placed.moveRight(best->right());
    if (placed.bottom() > best->bottom())
        placed.moveBottom(best->bottom());
    if (placed.left() < best->left())
        placed.moveLeft(best->left());
    if (placed.top() < best->top())
        placed.moveTop(best->top());
    return placed.topLeft();
}

} // namespace tunestead::WidgetPlace
