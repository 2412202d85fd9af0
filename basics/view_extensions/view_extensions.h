#pragma once

#include <QtGlobal>
#include <qnamespace.h>

#include <functional>

class QFont;
class QLabel;
class QPushButton;
class QWidget;

namespace tunestead {

// Layout and lifecycle helpers for widgets. Each changes the widget it is given (widgets are
// not values) and returns it, so calls can be chained where the widget is built; only
// `embedInScrollView` makes a new widget.

/// Text that wraps within the offered width and always takes its full height.
QLabel *multilineText(QLabel *label);

/// Takes all the width its container offers (and may shrink to none), its content centred.
QWidget *fullWidth(QWidget *view);

/// Text as wide as its container, starting at the leading edge, wrapping, at its full height.
QLabel *fullWidthMultilineText(QLabel *label);

/// With `shouldEmbed`, `view` inside a vertical scroll area that fills the available height:
/// shorter content sits where `alignment` puts it, taller content scrolls. Otherwise `view`
/// itself.
QWidget *embedInScrollView(QWidget *view, bool shouldEmbed, Qt::Alignment alignment);

/// A flat button, as the design draws it, that shows its frame while the keyboard has brought the
/// focus to it: the style draws the focus of a button only on its frame, which a flat one lacks.
QPushButton *flatUntilFocused(QPushButton *button);

/// Runs `perform` the first time `view` is shown, and never again for that widget.
QWidget *onAppearOnce(QWidget *view, std::function<void()> perform);

/// A size the design gives in points for a desktop whose body text is 13 points, for text whose
/// body is `font`: it keeps its proportion to the text around it on any desktop.
double bodyRelativePoints(double points, const QFont &font);

} // namespace tunestead
