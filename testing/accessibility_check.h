#pragma once

#include <QStringList>
#include <QTest>

class QWidget;

namespace tunestead::testing {

/// What a screen reader user meets in `window`, read through Qt's accessibility interface as the
/// AT-SPI bridge reads it (the children of each shown element, from the window down): the window
/// has no window, dialog, alert or menu role; a focusable or actionable element has no name; a
/// name or description is Markdown or markup source, an icon's symbol name ("info.square.fill"),
/// holds object replacement characters, or is a lone symbol ("◷"); a label's or button's name
/// does not contain the text it shows; an image has neither name nor description; a combo box has no label; a text that is
/// only read takes a Tab stop; a text's content holds object replacement characters; a text does
/// not answer at once, or answers with what is not a part of it, when asked for the character,
/// word, sentence, line or all of it at, before or after any offset (a question that never returns
/// ends the test, naming it); a label shows links that the keyboard cannot reach; links whose words
/// repeat another's have no description of their own to tell them apart. One line per problem,
/// naming the element by its path of roles and names. Empty when there is nothing to report.
QStringList accessibilityProblems(QWidget *window);

/// The keyboard walk of `window`, which must be shown and active: Tab, pressed on whatever has
/// the focus as a user presses it, from `start` (by default the first control in the window's Tab
/// order) must visit every control that takes Tab focus, and every link of every label that shows
/// links, exactly once, and come back to `start`. Reports the stops never reached, a cycle that
/// does not pass the start (a pane that keeps the focus), a stop that Tab does not leave (a text
/// field that takes Tab as text), focus that leaves the window, the window no longer the active
/// one (another brought forward while it is in use) and any focus told to a screen
/// reader for an unnamed element, even in passing; then the same going back
/// round with Shift+Tab, which must visit the same stops.
QStringList keyboardWalkProblems(QWidget *window, QWidget *start = nullptr);

/// The stops Tab visits from `start` until it comes back there (at most `limit` presses), each
/// as `describe()` names it: for a test that checks the order itself.
QStringList tabStops(QWidget *window, QWidget *start = nullptr, int limit = 200);

/// The element's path as the problems name it: roles and names from the window down.
QString describe(QWidget *widget);

/// The lines for a failure message.
QByteArray problemReport(const QString &what, const QStringList &problems);

} // namespace tunestead::testing

/// Fails the test with every accessibility problem of `window`.
#define TUNESTEAD_VERIFY_ACCESSIBLE(window)                                                                            \
    do {                                                                                                               \
        const QStringList tunesteadProblems = ::tunestead::testing::accessibilityProblems(window);                     \
        QVERIFY2(tunesteadProblems.isEmpty(),                                                                          \
            ::tunestead::testing::problemReport(QStringLiteral("screen reader"), tunesteadProblems).constData());      \
    } while (false)

/// Fails the test with every problem of `window`'s keyboard walk.
#define TUNESTEAD_VERIFY_KEYBOARD_WALK(window)                                                                         \
    do {                                                                                                               \
        const QStringList tunesteadProblems = ::tunestead::testing::keyboardWalkProblems(window);                      \
        QVERIFY2(tunesteadProblems.isEmpty(),                                                                          \
            ::tunestead::testing::problemReport(QStringLiteral("keyboard walk"), tunesteadProblems).constData());      \
    } while (false)
