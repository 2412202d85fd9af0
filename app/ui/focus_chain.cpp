#include "app/ui/focus_chain.h"

#include <QWidget>

namespace tunestead::focus_chain {

namespace {

/// As the Tab key finds controls: by the policy of the widget that takes the focus for it, and
/// never a part of a control whose focus goes to the control around it.
bool takesTabFocus(const QWidget *widget)
{
    const QWidget *taker = widget;
    while (taker->focusProxy())
        taker = taker->focusProxy();
    const bool partOfProxy = taker != widget && taker->isAncestorOf(widget);
    return (taker->focusPolicy() & Qt::TabFocus) && !partOfProxy && widget->isEnabled()
        && widget->isVisibleTo(widget->window());
}

} // namespace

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
    shown->setVisible(true);
    if (heldFocus) {
        if (QWidget *first = nextWithin(shown, shown))
            first->setFocus(Qt::OtherFocusReason);
    }
    hidden->setVisible(false);
}

} // namespace tunestead::focus_chain
