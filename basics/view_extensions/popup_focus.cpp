#include "basics/view_extensions/popup_focus.h"

#include "basics/view_extensions/qt_own_accessible.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

namespace tunestead {

namespace {

// Whether the window was last told active, kept on the window.
const char *const kToldActive = "tunesteadToldActive";

QAccessible::UpdateHandler handlerBeforePopups = nullptr;

bool isInPopup(const QObject *object)
{
    const auto *widget = qobject_cast<const QWidget *>(object);
    return widget && widget->window()->windowType() == Qt::Popup;
}

/// A window told active again while it is still told active: what a popup's opening or closing
/// makes Qt say.
bool isRepeatedActivation(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::StateChanged
        || !static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().active)
        return false;
    auto *window = qobject_cast<QWidget *>(event->object());
    if (!window || !window->isWindow() || window->windowType() == Qt::Popup)
        return false;
    const bool active = window->isActiveWindow();
    const QVariant told = window->property(kToldActive);
    window->setProperty(kToldActive, active);
    // While a popup has the keys its window stays the active one, whatever Qt tells; told as it
    // was once the popup has closed.
    return QApplication::activePopupWidget() || (told.isValid() && told.toBool() == active);
}

void handlePopupEvent(QAccessibleEvent *event)
{
    if (popup_focus::isTold(*event))
        forwardAccessibleEvent(event, handlerBeforePopups);
}

/// Tells the widget that has the focus once the last popup has closed: Qt tells nothing when
/// the focus comes back to where it was.
class FocusAfterPopup : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && isInPopup(watched) && static_cast<QWidget *>(watched)->isWindow()
            && QAccessible::isActive()) {
            QMetaObject::invokeMethod(this, [] {
                if (QWidget *focused = popup_focus::focusToTell()) {
                    QAccessibleEvent told(focused, QAccessible::Focus);
                    QAccessible::updateAccessibility(&told);
                }
            }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

/// Qt's own interface of a menu bar, and of a menu's title in it, that report the focus only
/// while neither a menu nor (for the bar) one of its titles has it: Qt has the bar report the
/// focus it keeps while its menus are open, and the title of the open menu report it as well as
/// the menu's item, so a reader met three focused objects.
class MenuBarPart : public QtOwnAccessible
{
public:
    MenuBarPart(QMenuBar *bar, QAccessibleInterface *qtOwn)
        : QtOwnAccessible(qtOwn)
        , m_bar(bar)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QtOwnAccessible::state();
        const bool isBar = object() == m_bar.data();
        if (QApplication::activePopupWidget() || (isBar && m_bar && m_bar->activeAction()))
            state.focused = false;
        return state;
    }

    QAccessibleInterface *qtBar() const { return qtOwn(); }

private:
    QPointer<QMenuBar> m_bar;
};

bool askingQtForMenuBars = false;

/// The menu bar that shows `action` as a menu's title, if one does.
QMenuBar *titleBar(QAction *action)
{
    for (QObject *shown : action->associatedObjects()) {
        if (auto *bar = qobject_cast<QMenuBar *>(shown))
            return bar;
    }
    return nullptr;
}

QAccessibleInterface *menuBarFactory(const QString &, QObject *object)
{
    if (askingQtForMenuBars)
        return nullptr;
    if (auto *bar = qobject_cast<QMenuBar *>(object)) {
        QAccessibleInterface *qtOwn = othersInterface(object, askingQtForMenuBars);
        return qtOwn ? new MenuBarPart(bar, qtOwn) : nullptr;
    }
    auto *action = qobject_cast<QAction *>(object);
    QMenuBar *bar = action ? titleBar(action) : nullptr;
    const int index = bar ? int(bar->actions().indexOf(action)) : -1;
    if (index < 0)
        return nullptr;
    // Qt makes a title's interface only as its bar's child, asking the factories first.
    auto *barInterface = dynamic_cast<MenuBarPart *>(QAccessible::queryAccessibleInterface(bar));
    if (!barInterface)
        return nullptr;
    askingQtForMenuBars = true;
    QAccessibleInterface *qtOwn = barInterface->qtBar()->child(index);
    askingQtForMenuBars = false;
    return qtOwn && qtOwn->object() == action ? new MenuBarPart(bar, qtOwn) : nullptr;
}

} // namespace

namespace popup_focus {

bool isTold(QAccessibleEvent &event)
{
    if (isRepeatedActivation(&event))
        return false;
    // While a popup has the keys, the focus is in it: the widget below is not the focus.
    return !(event.type() == QAccessible::Focus && QApplication::activePopupWidget() && !isInPopup(event.object())
        && !qobject_cast<QMenuBar *>(event.object()));
}

QWidget *focusToTell()
{
    QWidget *focused = QApplication::focusWidget();
    // A menu bar's menus move the focus to the bar or to the next menu: Qt tells those.
    if (!focused || QApplication::activePopupWidget() || qobject_cast<QMenuBar *>(focused))
        return nullptr;
    return focused;
}

} // namespace popup_focus

void installPopupFocusFilter()
{
    static const bool installed = [] {
        QAccessible::installFactory(&menuBarFactory);
        const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(&handlePopupEvent);
        if (current != &handlePopupEvent)
            handlerBeforePopups = current;
        if (QCoreApplication *application = QCoreApplication::instance())
            application->installEventFilter(new FocusAfterPopup(application));
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace tunestead
