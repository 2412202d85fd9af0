#pragma once

#include <QAccessible>
#include <QString>

#include <functional>

namespace tunestead {

/// The items of a text a screen reader asks for (a character, word, sentence, line, or all of
/// it) at, before and after an offset, as Qt's own `QAccessibleTextInterface` answers them, but
/// for every offset from 0 to the text's length: Qt 6.4's answer for a word or sentence at the
/// end of a text never returns. An offset of -1 is the end, -2 is `cursor`. Where there is no
/// such item the answer is empty with both offsets -1. `whole` holds spans (start, end) that read
/// as one character each, as a placeholder's name does.
namespace accessible_text {

using Spans = QList<std::pair<int, int>>;

QString textAtOffset(const QString &text, int offset, QAccessible::TextBoundaryType type, int cursor, int *startOffset,
    int *endOffset, const Spans &whole = {});
QString textBeforeOffset(const QString &text, int offset, QAccessible::TextBoundaryType type, int cursor,
    int *startOffset, int *endOffset, const Spans &whole = {});
QString textAfterOffset(const QString &text, int offset, QAccessible::TextBoundaryType type, int cursor,
    int *startOffset, int *endOffset, const Spans &whole = {});

/// AT-SPI counts a text's offsets in characters (code points), a QString in UTF-16 units, two
/// for a character beyond the first plane ("🎵"). These convert an offset into `text` from one to
/// the other; a negative offset (the end, the cursor) stays as it is, and one past the end as
/// far past it.
int characterOffset(const QString &text, int unitOffset);
int unitOffset(const QString &text, int characterOffset);

/// One of the three answers above.
using Answer = QString (*)(const QString &text, int offset, QAccessible::TextBoundaryType type, int cursor,
    int *startOffset, int *endOffset, const Spans &whole);

/// `answer` with every offset, those asked (`offset`, `cursor`) and those answered, in
/// characters; `whole` stays in UTF-16 units.
QString inCharacters(Answer answer, const QString &text, int offset, QAccessible::TextBoundaryType type, int cursor,
    int *startOffset, int *endOffset, const Spans &whole = {});

/// A text interface whose three answers above come from `readable()` and its caret, in
/// characters as AT-SPI counts them (as the rest of the interface must count); the rest is the
/// class's own.
class BoundedAnswers : public QAccessibleTextInterface
{
public:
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

protected:
    /// The text as a reader may read it.
    virtual QString readable() const = 0;

private:
    QString answer(Answer asked, int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const
    {
        return inCharacters(asked, readable(), offset, type, cursorPosition(), startOffset, endOffset);
    }
};

/// Hands `event` to `deliver`, with the offsets of a field's caret, selection or change in the
/// characters its answers count (the fields `installForQtTextFields` answers for).
void tellInCharacters(QAccessibleEvent *event, const std::function<void(QAccessibleEvent *)> &deliver);

/// Gives every line edit, spin box and text view of Qt's (and every class built on one that has
/// no interface of its own) these answers, every offset of its text interface and of the events
/// it sends in characters; all else they read stays Qt's. A text view that is only read is what
/// a reader calls a label: Qt's own answers there are wrong at most offsets (the character before
/// the first, the word after one being that word) and warn of a cursor position out of range at
/// each step. A line edit tells where its caret is as it is first made ready to show, not as it
/// first gets the focus. Call once, after the application object exists.
void installForQtTextFields();

} // namespace accessible_text

} // namespace tunestead
