#include "widget/desktop_widget_window.h"

#include "kit/async/generators.h"
#include "kit/settings/settings.h"
#include "widget/widget_place.h"
#include "widget/window_system_position.h"

#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcWindow, TUNESTEAD_BUNDLE_ID ".widget.DesktopWidgetWindow", QtInfoMsg)
}

DesktopWidgetWindow::DesktopWidgetWindow(WidgetFamily family, WidgetLinkOpener opener, QWidget *parent)
    : QWidget(parent,
              Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus)
    , m_opener(std::move(opener))
    , m_view(new NowPlayingView(family, this))
{
    setObjectName(NowPlayingWidgetData::widgetKind());
    setWindowTitle(NowPlayingWidget::displayName());
    setAccessibleName(NowPlayingWidget::displayName());
    setAccessibleDescription(NowPlayingWidget::description());
    // The corners outside the rounded shape stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // A widget on the desktop leaves the keyboard with the window the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFamily(family);
    // Left where a screen was, the widget would be lost until its next start. Once Qt has
    // let the screen go.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this,
        [this] { QTimer::singleShot(0, this, &DesktopWidgetWindow::comeOntoRemainingScreens); });
}

void DesktopWidgetWindow::setEntry(const NowPlayingEntry &entry)
{
    m_view->setEntry(entry);
    if (entry.widgetURL())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void DesktopWidgetWindow::setFamily(WidgetFamily family)
{
    m_view->setFamily(family);
    // A resize sends Qt's record of the position along and the window manager moves the window
    // there.
    takePlaceFromWindowSystem();
    setFixedSize(NowPlayingWidget::size(family));
    m_view->setGeometry(rect());
    keepOnScreen();
}

void DesktopWidgetWindow::placeFrom(Settings &places)
{
    m_places = &places;
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    // The first start comes where the user is: on the monitor under the pointer.
    const QScreen *first = QGuiApplication::screenAt(QCursor::pos());
    if (!first)
        first = QGuiApplication::primaryScreen();
    const std::optional<QPoint> stored = places.value(WidgetPlace::placeKey());
    if (stored && !WidgetPlace::withinReach(*stored))
        qCWarning(lcWindow) << "The kept place" << *stored
                            << "lies beyond any screen; the widget starts at its first place";
    if (stored && WidgetPlace::withinReach(*stored))
        move(WidgetPlace::onScreen(QRect(*stored, size()), areas));
    else if (first)
        move(WidgetPlace::defaultPlace(size(), first->availableGeometry()));
}

void DesktopWidgetWindow::keepOnScreen()
{
    // Placed near an edge, a window that grows would reach past it. The window is frameless, so
    // its content is all there is of it; Qt's record of its frame can hold the extents of the
    // window manager's frame from before the frame was sized (1x1) until the next notice.
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QPoint place = WidgetPlace::onScreen(geometry(), { screen->availableGeometry() });
    if (place != geometry().topLeft())
        setGeometry(QRect(place, size()));
}

void DesktopWidgetWindow::comeOntoRemainingScreens()
{
    takePlaceFromWindowSystem();
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    const QPoint place = WidgetPlace::onScreen(geometry(), areas);
    if (place != geometry().topLeft())
        setGeometry(QRect(place, size()));
}

void DesktopWidgetWindow::takePlaceFromWindowSystem()
{
    // A window manager that reparents the window can leave Qt's record of where it is at its
    // frame's first place, (0, 0), until the window next moves; what is sent from that record
    // (a resize, the pointer's place at the start of a drag) then lands beside the window.
    if (const std::optional<QPoint> place = windowSystemPosition(*this); place && *place != geometry().topLeft())
        setGeometry(QRect(*place, size()));
}

std::optional<QPoint> DesktopWidgetWindow::desktopPlace() const
{
    if (const std::optional<QPoint> place = windowSystemPosition(*this))
        return place;
    // A Wayland program is never told where its windows are.
    if (QGuiApplication::platformName().startsWith(u"wayland"_s))
        return std::nullopt;
    return geometry().topLeft();
}

void DesktopWidgetWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // While it follows the pointer itself, the X server is a step behind; the drag's end keeps
    // the place.
    if (!m_places || !m_draggedByUser || (m_pressed && m_dragging))
        return;
    if (const std::optional<QPoint> place = desktopPlace())
        m_places->setValue(WidgetPlace::placeKey(), place);
}

void DesktopWidgetWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_dragging = false;
    takePlaceFromWindowSystem();
    m_pressPosition = event->globalPosition().toPoint();
    m_windowPosition = pos();
}

void DesktopWidgetWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return QWidget::mouseMoveEvent(event);
    const QPoint moved = event->globalPosition().toPoint() - m_pressPosition;
    if (!m_dragging && moved.manhattanLength() < QApplication::startDragDistance())
        return;
    if (!m_dragging) {
        m_dragging = true;
        m_draggedByUser = true;
        // A Wayland program cannot place its windows: the compositor moves it from here on. Under
        // X11 the window follows the pointer itself, from the press on: a window manager's move
        // would start from where the pointer is now, leaving out the motion that started the drag.
        if (QGuiApplication::platformName().startsWith(u"wayland"_s) && windowHandle()
            && windowHandle()->startSystemMove()) {
            m_pressed = false;
            return;
        }
    }
    move(m_windowPosition + moved);
}

void DesktopWidgetWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    if (!m_dragging && rect().contains(event->position().toPoint()))
        openEntry();
    if (m_dragging) {
        // Left hanging over an edge, the widget would show part of itself until its next start.
        keepOnScreen();
        if (m_places)
            m_places->setValue(WidgetPlace::placeKey(), std::optional<QPoint>(geometry().topLeft()));
    }
    m_dragging = false;
}

void DesktopWidgetWindow::openEntry()
{
    const std::optional<QUrl> url = m_view->entry().widgetURL();
    if (!url || !m_opener.open)
        return;
    qCInfo(lcWindow).noquote() << "Opening the track" << uuidString(*m_view->entry().trackID) << "in Tunestead";
    if (!m_opener.open(*url))
        qCWarning(lcWindow).noquote() << "The track could not be handed to Tunestead";
}

std::unique_ptr<QMenu> DesktopWidgetWindow::makeContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    auto *sizes = new QActionGroup(menu.get());
    for (const WidgetFamily family : NowPlayingWidget::supportedFamilies()) {
        QAction *action = menu->addAction(family == WidgetFamily::systemMedium ? u"Medium"_s : u"Small"_s);
        action->setCheckable(true);
        action->setChecked(m_view->family() == family);
        sizes->addAction(action);
        connect(action, &QAction::triggered, this, [this, family] {
            setFamily(family);
            if (m_places)
                m_places->setValue(WidgetPlace::sizeKey(), NowPlayingWidget::familyName(family));
        });
    }
    menu->addSeparator();
    // A tool window closing does not end the program by itself, and nothing else is left of it.
    connect(menu->addAction(u"Close"_s), &QAction::triggered, this, [this] {
        close();
        QCoreApplication::quit();
    });
    return menu;
}

void DesktopWidgetWindow::contextMenuEvent(QContextMenuEvent *event)
{
    makeContextMenu()->exec(event->globalPos());
}

} // namespace tunestead

#include "moc_desktop_widget_window.cpp"
