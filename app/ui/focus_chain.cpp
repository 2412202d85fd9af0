/*
 * Follows Qt's circular focus chain to find the next Tab stop inside a widget, and uses that
 * search to carry keyboard focus along when one widget is swapped for another.
 */
#include "app/ui/focus_chain.h"

#include <QWidget>

namespace tunestead::focus_chain {

bool takesTabFocus(const QWidget *widget)
{
    const QWidget *taker = widget;
    while (taker->focusProxy())
        taker = taker->focusProxy();
    // A spin box's line edit has the box as proxy and lies inside it, so only the box counts.
    const bool partOfProxy = taker != widget && taker->isAncestorOf(widget);
    return (taker->focusPolicy() & Qt::TabFocus) && !partOfProxy && widget->isEnabled()
        && widget->isVisibleTo(widget->window());
}

QWidget *nextWithin(QWidget *from, const QWidget *within)
{
    for (QWidget *widget = from->nextInFocusChain(); widget; widget = widget->nextInFocusChain()) {
        if (within->isAncestorOf(widget) && takesTabFocus(widget))
            return widget;
        if (widget == from)
            break;
    }
    return nullptr;
}

void showInstead(QWidget *shown, QWidget *hidden)
{
    const QWidget *focused = hidden->window()->focusWidget();
    const bool heldFocus = focused && hidden->isAncestorOf(focused);
    // Shown before the search, since takesTabFocus rejects a widget hidden within its window.
    shown->setVisible(true);
    if (heldFocus) {
        // The first control the user goes on with: a label's link is only read on the way.
        QWidget *first = nextWithin(shown, shown);
        QWidget *control = first;
        while (control && control->inherits("QLabel")) {
            control = nextWithin(control, shown);
            // Back at the first label means there are only labels: the loop ends and that first
            // one gets the focus.
            if (control == first)
                control = nullptr;
        }
        if (QWidget *target = control ? control : first)
            target->setFocus(Qt::OtherFocusReason);
    }
    // Hidden last, once the focus has left it.
    hidden->setVisible(false);
}

} // namespace tunestead::focus_chain
