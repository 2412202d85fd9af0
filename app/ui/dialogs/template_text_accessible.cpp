/*
 * Gives the template text view an accessible object and rewrites its events, so that a screen
 * reader deals in characters of the readable text and not in document positions. A reader's offset
 * goes through units() and the view's documentPosition() to a text cursor; answers come back
 * through readableOffset() and told(). Events enter at handleEvent, and translate converts caret
 * and selection or compares the readable text with the copy kept in a property of the view.
 * install() puts the factory and the handler in place and has to run first.
 */
#include "app/ui/dialogs/template_text_accessible.h"

#include "app/ui/dialogs/template_text_view.h"
#include "basics/view_extensions/accessible_text.h"
#include "basics/view_extensions/qt_own_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

namespace tunestead {

namespace {

// Three ways of counting meet here: document positions, where a chip is one; UTF-16 units of the
// readable text, where it is as long as its name; and the reader's characters. With "🎵 " followed
// by a chip named "Album", the chip is at document position 3, unit 3 and character 2; the place
// after it is position 4, unit 8 and character 7.
class TemplateTextAccessible : public QAccessibleWidget,
                               public QAccessibleTextInterface,
                               public QAccessibleEditableTextInterface
{
public:
    explicit TemplateTextAccessible(TemplateTextView *view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast to the exact interface is needed: each base lies at its own address within the
        // object, and a void pointer has no type left by which to adjust it later.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return view()->readableText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !view()->isReadOnly();
        state.readOnly = view()->isReadOnly();
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // The text interface, in characters of the readable text (AT-SPI's offsets: the default
    // template's "🎵" is one, not Qt's two units).
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // There is at most one selection, index 0. Without it, or for another index, both offsets
        // stay 0.
        const QTextCursor cursor = view()->textCursor();
        if (selectionIndex != 0 || !cursor.hasSelection())
            return;
        *startOffset = told(view()->readableOffset(cursor.selectionStart()));
        *endOffset = told(view()->readableOffset(cursor.selectionEnd()));
    }
    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }
    // The view holds a single selection, so adding one replaces the current one.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = view()->textCursor();
        cursor.clearSelection();
        view()->setTextCursor(cursor);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        // A selection that touches a chip's name takes the whole chip.
        const bool forwards = startOffset <= endOffset;
        QTextCursor cursor = view()->textCursor();
        // The lower end rounds down and the upper end rounds up. In "Hi Album", with "Album" a
        // chip at position 3, offsets 4 to 6 become positions 3 to 4, the whole chip. For 6 to 4
        // the rounding swaps: the anchor lands on 4 and the caret on 3, so the direction is kept.
        cursor.setPosition(view()->documentPosition(units(startOffset), !forwards));
        cursor.setPosition(view()->documentPosition(units(endOffset), forwards), QTextCursor::KeepAnchor);
        view()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return told(unitCursor()); }
    void setCursorPosition(int position) override
    {
        QTextCursor cursor = view()->textCursor();
        // Rounds down: an offset within a chip's name puts the caret before the chip.
        cursor.setPosition(view()->documentPosition(units(position)));
        view()->setTextCursor(cursor);
    }
    QString text(int startOffset, int endOffset) const override
    {
        const QString readable = view()->readableText();
        // Converted to units first, then clamped. The end is held at or above the start, so a
        // reversed range gives an empty text and sliced() never gets a negative length.
        startOffset = std::clamp(accessible_text::unitOffset(readable, startOffset), 0, int(readable.size()));
        endOffset = std::clamp(accessible_text::unitOffset(readable, endOffset), startOffset, int(readable.size()));
        return readable.sliced(startOffset, endOffset - startOffset);
    }
    int characterCount() const override
    {
        const QString readable = view()->readableText();
        return accessible_text::characterOffset(readable, int(readable.size()));
    }
    QRect characterRect(int offset) const override
    {
        // Every letter of a chip's name lies on the chip.
        const int position = view()->documentPosition(units(offset));
        QTextCursor from(view()->document());
        from.setPosition(position);
        // A cursor's rectangle is only as wide as the caret. It is stretched to the next caret
        // place if that lies further right on the same line; at the end of a line or of the text
        // it stays narrow.
        QRect rect = view()->cursorRect(from);
        QTextCursor to = from;
        to.movePosition(QTextCursor::NextCharacter);
        const QRect next = view()->cursorRect(to);
        if (next.top() == rect.top() && next.left() > rect.left())
            rect.setRight(next.left());
        return QRect(view()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        return told(view()->readableOffset(view()->cursorForPosition(local).position()));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // Scrolls by placing the caret, which the view keeps visible. The end goes first and the
        // start last, so the start is in sight even when the range doesn't fit. The caret stays at
        // the start.
        QTextCursor cursor = view()->textCursor();
        cursor.setPosition(view()->documentPosition(units(endIndex), true));
        view()->setTextCursor(cursor);
        cursor.setPosition(view()->documentPosition(units(startIndex)));
        view()->setTextCursor(cursor);
    }
    // Qt's own answers never return at the end of the text. A chip's name is one character: the
    // caret steps over the chip, and a reader moving by character says its name.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const override
    {
        return answer(&accessible_text::textAtOffset, offset, type, startOffset, endOffset);
    }
    QString textBeforeOffset(
        int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const override
    {
        return answer(&accessible_text::textBeforeOffset, offset, type, startOffset, endOffset);
    }
    QString textAfterOffset(
        int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const override
    {
        return answer(&accessible_text::textAfterOffset, offset, type, startOffset, endOffset);
    }
    // Tells the whole text as one run without attributes, whichever offset is asked for.
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

    // The editable text interface: a name of a placeholder written on its own becomes its chip,
    // as when it is pasted.
    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        // Edits made through a QTextCursor ignore the widget's read-only flag, so it has to be
        // checked here.
        if (view()->isReadOnly())
            return;
        QTextCursor cursor(view()->document());
        // The offsets are put in order first because only the upper one may round up: a range that
        // cuts into a chip's name then replaces the whole chip.
        cursor.setPosition(view()->documentPosition(units(std::min(startOffset, endOffset))));
        cursor.setPosition(
            view()->documentPosition(units(std::max(startOffset, endOffset)), true), QTextCursor::KeepAnchor);
        view()->replaceText(cursor, text);
    }

private:
    // The cast holds because the constructor accepts nothing but a TemplateTextView.
    TemplateTextView *view() const { return static_cast<TemplateTextView *>(widget()); }
    QString answer(accessible_text::Answer asked, int offset, QAccessible::TextBoundaryType type, int *startOffset,
        int *endOffset) const
    {
        // The text and the spans of the chip names come from one pass over the document, so the
        // spans fit the offsets of this very text.
        accessible_text::Spans chips;
        const QString readable = TemplateTextView::readableText(*view()->document(), nullptr, &chips);
        return accessible_text::inCharacters(
            asked, readable, offset, type, told(unitCursor()), startOffset, endOffset, chips);
    }
    int unitCursor() const { return view()->readableOffset(view()->textCursor().position()); }
    /// A readable offset in UTF-16 units as a reader counts it, and back.
    int told(int unitOffset) const { return accessible_text::characterOffset(view()->readableText(), unitOffset); }
    int units(int characterOffset) const { return accessible_text::unitOffset(view()->readableText(), characterOffset); }
};

// Returning null for any other class lets Qt go on to its other factories. Qt's accessibility
// cache owns the object returned.
QAccessibleInterface *templateTextAccessible(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<TemplateTextView *>(object))
        return new TemplateTextAccessible(view);
    return nullptr;
}

// The text the last change event told of, per view: a change is told as what differs from it.
const char *const kToldTextProperty = "_tunestead_toldReadableText";

using Deliver = std::function<void(QAccessibleEvent *)>;

// Finds the change by cutting off what both texts share at the start and at the end. From "Hi all"
// to "Hi you all" the shared start is 3 long and the shared end is "all", which leaves nothing
// removed and "you " inserted at 3.
void tellChange(TemplateTextView *view, const Deliver &deliver)
{
    const QString before = view->property(kToldTextProperty).toString();
    const QString now = view->readableText();
    if (before == now)
        return;
    // Stored before delivery: if Qt sends a second event for the same edit, the texts are equal by
    // then and nothing is told twice.
    view->setProperty(kToldTextProperty, now);
    qsizetype start = 0;
    while (start < before.size() && start < now.size() && before[start] == now[start])
        ++start;
    qsizetype beforeEnd = before.size();
    qsizetype nowEnd = now.size();
    // Stopping at start keeps the two shared parts from overlapping. When "aa" grows to "aaa", the
    // start takes both letters and "a" at 2 is inserted; without the limit they would be counted
    // again from the end and the lengths below would turn negative.
    while (beforeEnd > start && nowEnd > start && before[beforeEnd - 1] == now[nowEnd - 1]) {
        --beforeEnd;
        --nowEnd;
    }
    const QString removed = before.sliced(start, beforeEnd - start);
    const QString inserted = now.sliced(start, nowEnd - start);
    // The part before the change is the same in both texts: its characters are where it is.
    const int at = accessible_text::characterOffset(now, int(start));
    if (removed.isEmpty()) {
        QAccessibleTextInsertEvent told(view, at, inserted);
        deliver(&told);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent told(view, at, removed);
        deliver(&told);
    } else {
        QAccessibleTextUpdateEvent told(view, at, removed, inserted);
        deliver(&told);
    }
}

// The handler that ours displaced. Translated events and those passed on unchanged both go to it.
QAccessible::UpdateHandler previousHandler = nullptr;

void handleEvent(QAccessibleEvent *event)
{
    template_text_accessible::translate(
        event, [](QAccessibleEvent *told) { forwardAccessibleEvent(told, previousHandler); });
}

} // namespace

namespace template_text_accessible {

void translate(QAccessibleEvent *event, const std::function<void(QAccessibleEvent *)> &deliver)
{
    auto *view = qobject_cast<TemplateTextView *>(event->object());
    if (!view) {
        deliver(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextCaretMoved: {
        const auto *moved = static_cast<QAccessibleTextCursorEvent *>(event);
        const QString readable = view->readableText();
        // Lives on the stack, as do the other events built here, so deliver must be done with it
        // when it returns.
        QAccessibleTextCursorEvent told(
            view, accessible_text::characterOffset(readable, view->readableOffset(moved->cursorPosition())));
        deliver(&told);
        return;
    }
    case QAccessible::TextSelectionChanged: {
        const auto *selected = static_cast<QAccessibleTextSelectionEvent *>(event);
        const QString readable = view->readableText();
        const auto inCharacters
            = [&](int position) { return accessible_text::characterOffset(readable, view->readableOffset(position)); };
        QAccessibleTextSelectionEvent told(
            view, inCharacters(selected->selectionStart()), inCharacters(selected->selectionEnd()));
        // The constructor puts the caret at the selection's end. In a selection made backwards it
        // is at the start, so it is set from the original event.
        told.setCursorPosition(inCharacters(selected->cursorPosition()));
        deliver(&told);
        return;
    }
    // The offsets and text in Qt's event are not used, since they count a chip as one object
    // character. The readable texts are compared instead.
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
        tellChange(view, deliver);
        return;
    default:
        deliver(event);
        return;
    }
}

void install()
{
    // The factory is registered once per process, while the update handler below is set on every
    // call.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&templateTextAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled)
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(&handleEvent);
    // When our handler is already in front, the call returns that same handler. Keeping it as the
    // previous one would make handleEvent forward to itself without end.
    if (current != &handleEvent)
        previousHandler = current;
}

void remember(TemplateTextView *view)
{
    // Moves the basis of comparison along even when no change event came through translate, so the
    // next event tells its own change and not older ones as well.
    view->setProperty(kToldTextProperty, view->readableText());
}

} // namespace template_text_accessible

} // namespace tunestead
