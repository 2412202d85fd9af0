#pragma once

class QWidget;

namespace tunestead::focus_chain {

/// Whether the Tab key stops at `widget` now: by the policy of the widget that takes the focus
/// for it, shown and enabled, and not a part of a control whose focus goes to the control around it.
bool takesTabFocus(const QWidget *widget);

/// The first widget after `from` in its window's Tab order that lies within `within` and takes
/// Tab focus now (shown and enabled); past the window's last widget the order goes on from its
/// first, and ends with `from` itself. Null when there is none.
QWidget *nextWithin(QWidget *from, const QWidget *within);

/// Shows `shown` in place of `hidden`. Focus held in `hidden` goes to the first control of
/// `shown` that is no label's link (a label's only when it has nothing else) instead of leaving
/// for whatever follows `hidden` in the window.
void showInstead(QWidget *shown, QWidget *hidden);

} // namespace tunestead::focus_chain
