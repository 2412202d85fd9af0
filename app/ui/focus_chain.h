#pragma once

class QWidget;

namespace tunestead::focus_chain {

/// The first widget after `from` in its window's Tab order that lies within `within` and takes
/// Tab focus now (shown and enabled); past the window's last widget the order goes on from its
/// first, and ends with `from` itself. Null when there is none.
QWidget *nextWithin(QWidget *from, const QWidget *within);

/// Shows `shown` in place of `hidden`. Focus held in `hidden` goes to the first control of
/// `shown` instead of leaving for whatever follows `hidden` in the window.
void showInstead(QWidget *shown, QWidget *hidden);

} // namespace tunestead::focus_chain
