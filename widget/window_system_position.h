#pragma once

#include <QPoint>

#include <optional>

class QWidget;

namespace tunestead {

/// Where the X server has a shown top-level window: the top-left corner of its content on the
/// desktop. Qt keeps its own record, which a window manager that reparents the window can leave
/// at the frame's place from before it was placed (0, 0). None on other platforms and for a
/// window not yet created.
std::optional<QPoint> windowSystemPosition(const QWidget &window);

} // namespace tunestead
