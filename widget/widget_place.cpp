/*
 * Works out where the widget stands and which size it starts in. The two setting keys are shared
 * constants, and the caller passes in the settings they are read from. Nothing here checks a
 * stored place by itself: withinReach() tells whether it is usable, defaultPlace() stands in when
 * it is not, and onScreen() fits a place to the screens.
 */
#include "widget/widget_place.h"

#include "basics/view_extensions/screen_place.h"
#include "kit/settings/application_paths.h"
#include "kit/settings/settings.h"

#include <QDir>

#include <limits>

using namespace Qt::StringLiterals;

namespace tunestead::WidgetPlace {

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
    // A stored name that names no family counts as no choice, so "huge" starts as Small.
    return NowPlayingWidget::familyNamed(places.value(sizeKey())).value_or(WidgetFamily::systemSmall);
}

QPoint defaultPlace(const QSize &size, const QRect &area)
{
    return { area.right() - size.width() - 24, area.top() + 24 };
}

QPoint onScreen(const QRect &widget, const QList<QRect> &areas)
{
    return ScreenPlace::onScreen(widget, areas);
}

bool withinReach(const QPoint &place)
{
    constexpr int low = std::numeric_limits<qint16>::min();
    constexpr int high = std::numeric_limits<qint16>::max();
    return place.x() >= low && place.x() <= high && place.y() >= low && place.y() <= high;
}

} // namespace tunestead::WidgetPlace
