#pragma once

#include "widget/now_playing_view.h"
#include "widget/widget_link_opener.h"

#include <QPoint>
#include <QWidget>

#include <memory>
#include <optional>

class QMenu;

namespace tunestead {

class Settings;

/// The widget on the desktop: a small frameless window below the others that takes no focus,
/// showing one entry. A click opens the entry's track in the application; dragging moves the
/// window with the pointer from the press on, and a drag that ends over a screen's edge brings it
/// wholly onto that screen; its context menu switches the size and closes it, which ends the
/// widget program. A change of size keeps the window where it is, moving it only as far as it
/// must to stay on its screen. When a screen goes, a widget on it comes wholly onto one that is
/// left.
class DesktopWidgetWindow : public QWidget
{
    Q_OBJECT

public:
    DesktopWidgetWindow(WidgetFamily family, WidgetLinkOpener opener, QWidget *parent = nullptr);

    void setEntry(const NowPlayingEntry &entry);
    void setFamily(WidgetFamily family);
    const NowPlayingView &view() const { return *m_view; }
    /// The context menu: the sizes, then "Close".
    std::unique_ptr<QMenu> makeContextMenu();
    /// Puts the window, before it is shown, where `places` says its user last dragged it, brought
    /// onto a screen, else in the top trailing corner of the primary screen; from the first drag
    /// on, each place the window comes to is kept in `places`, which must outlive the window, and
    /// so is each size chosen from the menu.
    void placeFrom(Settings &places);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void openEntry();
    void keepOnScreen();
    void comeOntoRemainingScreens();
    void takePlaceFromWindowSystem();
    std::optional<QPoint> desktopPlace() const;

    WidgetLinkOpener m_opener;
    NowPlayingView *m_view;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_draggedByUser = false;
    Settings *m_places = nullptr;
    QPoint m_pressPosition;
    QPoint m_windowPosition;
};

} // namespace tunestead
