#include "basics/view_extensions/screen_place.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tunestead::ScreenPlace {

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

QRect areaFor(const QRect &rect, const QList<QRect> &areas)
{
    if (areas.isEmpty())
        return {};
    const QRect *best = &areas.first();
    for (const QRect &area : areas) {
        const qint64 shared = overlap(rect, area);
        const qint64 bestShared = overlap(rect, *best);
        if (shared > bestShared || (shared == 0 && bestShared == 0 && squaredGap(rect, area) < squaredGap(rect, *best)))
            best = &area;
    }
    return *best;
}

QPoint onScreen(const QRect &rect, const QList<QRect> &areas)
{
    if (areas.isEmpty())
        return rect.topLeft();
    const QRect best = areaFor(rect, areas);
    const qint64 width = qint64(rect.right()) - rect.left() + 1;
    const qint64 height = qint64(rect.bottom()) - rect.top() + 1;
    return { within(rect.left(), width, best.left(), best.right()),
        within(rect.top(), height, best.top(), best.bottom()) };
}

QScreen *userScreen()
{
    if (QScreen *underPointer = QGuiApplication::screenAt(QCursor::pos()))
        return underPointer;
    return QGuiApplication::primaryScreen();
}

QList<QRect> availableAreas()
{
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

QMargins frameMargins(const QWidget &window)
{
    const QRect content = window.geometry();
    const QRect frame = window.frameGeometry();
    return { content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
        frame.bottom() - content.bottom() };
}

void keepWhollyOnScreen(QWidget &window)
{
    const QMargins frame = frameMargins(window);
    const QRect area = areaFor(window.frameGeometry(), availableAreas());
    if (!area.isValid())
        return;
    const QSize size = window.size().boundedTo(area.size().shrunkBy(frame)).expandedTo(window.minimumSize());
    if (size != window.size())
        window.resize(size);
    const QRect outer(window.frameGeometry().topLeft(), size.grownBy(frame));
    const QPoint place = onScreen(outer, { area });
    if (place != outer.topLeft())
        window.move(place);
}

} // namespace tunestead::ScreenPlace
