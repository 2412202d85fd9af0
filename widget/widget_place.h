#pragma once

#include "kit/settings/setting_key.h"
#include "widget/now_playing_widget.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace tunestead {

class Settings;

/// Where the widget sits on the desktop. The place its user dragged it to is kept in the widget
/// program's own settings file, so the widget comes back there at its next start, as a desktop
/// keeps a widget where its user put it.
namespace WidgetPlace {

/// The widget program's own settings: "widget.ini" beside the application's settings file. The
/// widget never writes the application's files.
QString settingsFilePath();

/// The top-left corner of the widget's content where its user last dragged it, in desktop
/// coordinates. Nothing until the first drag.
const SettingKey<std::optional<QPoint>> &placeKey();

/// The size its user last chose from the widget's menu, by its command-line name ("small",
/// "medium"). Nothing until the first choice.
const SettingKey<QString> &sizeKey();

/// The size the widget starts at: `asked` on its command line, else the one kept in `places`,
/// else Small.
WidgetFamily startingFamily(const Settings &places, std::optional<WidgetFamily> asked);

/// Where a widget of `size` appears until its user drags it: the top trailing corner of `area`
/// (the primary screen's available area), clear of panels.
QPoint defaultPlace(const QSize &size, const QRect &area);

/// Whether a window can be at `place` at all: the window system counts desktop coordinates in 16
/// bits (X11), so a stored place beyond that was never one a widget was dragged to (a settings
/// file written by hand or damaged) and is no place.
bool withinReach(const QPoint &place);

/// The top-left corner of `widget` moved only as far as it must to lie wholly in one of
/// `areas`: the one it overlaps most, else the nearest (a lost drag, a screen unplugged). With
/// no areas, where it is.
QPoint onScreen(const QRect &widget, const QList<QRect> &areas);

} // namespace WidgetPlace

} // namespace tunestead
