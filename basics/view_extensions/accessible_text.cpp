#include "basics/view_extensions/accessible_text.h"

#include "basics/view_extensions/qt_own_accessible.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>

#include <unicode/ubrk.h>

#include <algorithm>
#include <memory>

namespace tunestead {

namespace accessible_text {

namespace {

/// Whether ICU's break rule status `status` of a segment marks it as a word (letters, numbers,
/// kana, ideographs), not spaces, punctuation or symbols.
bool isWordSegment(int32_t status)
{
    return status >= UBRK_WORD_NONE_LIMIT;
}

/// Where the items of `type` begin, from 0 to the length (both included), as ICU finds them:
/// Qt 6.4's own finder splits every character beyond the first plane in two once the text holds
/// a script it breaks by dictionary (Thai). As in Qt, a word boundary counts only where a word
/// starts or ends, and a line ends after its line break; a text that ends in a line break ends
/// with an empty line (the length twice).
QList<int> findBoundaries(const QString &text, QAccessible::TextBoundaryType type, const Spans &whole)
{
    const int length = int(text.size());
    QList<int> found { 0 };
    const auto add = [&found](int position) {
        if (position > found.last())
            found << position;
    };
    const UBreakIteratorType kind = type == QAccessible::CharBoundary ? UBRK_CHARACTER
        : type == QAccessible::WordBoundary                           ? UBRK_WORD
        : type == QAccessible::SentenceBoundary                       ? UBRK_SENTENCE
                                                                      : UBRK_LINE;
    bool endsInLineBreak = false;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(type == QAccessible::NoBoundary
            ? nullptr
            : ubrk_open(kind, "", reinterpret_cast<const UChar *>(text.utf16()), length, &status),
        &ubrk_close);
    if (breaks && U_SUCCESS(status)) {
        bool previousIsWord = false;
        int32_t previous = ubrk_first(breaks.get());
        for (int32_t position = ubrk_next(breaks.get()); position != UBRK_DONE && position <= length;
             previous = position, position = ubrk_next(breaks.get())) {
            const int32_t rule = ubrk_getRuleStatus(breaks.get());
            switch (type) {
            case QAccessible::WordBoundary: {
                // Kept where the segment before or after it is a word: the end is added below.
                const bool isWord = isWordSegment(rule);
                if (previous > 0 && (isWord || previousIsWord))
                    add(int(previous));
                previousIsWord = isWord;
                break;
            }
            case QAccessible::LineBoundary:
            case QAccessible::ParagraphBoundary:
                // Only a line break ends a line here, not a place where a line may wrap.
                if (rule >= UBRK_LINE_HARD && rule < UBRK_LINE_HARD_LIMIT) {
                    add(int(position));
                    endsInLineBreak = position == length;
                }
                break;
            default:
                add(int(position));
                break;
            }
        }
    }
    add(length);
    if (endsInLineBreak && length > 0)
        found << length;
    if (type == QAccessible::CharBoundary) {
        found.removeIf([&whole](int position) {
            return std::any_of(whole.cbegin(), whole.cend(),
                [position](const std::pair<int, int> &span) { return position > span.first && position < span.second; });
        });
    }
    return found;
}

/// The same, kept for the last text of each kind: a reader asks of one text offset after offset.
QList<int> boundaries(const QString &text, QAccessible::TextBoundaryType type, const Spans &whole)
{
    struct Found
    {
        QString text;
        Spans whole;
        QList<int> starts;
        bool valid = false;
    };
    thread_local Found last[QAccessible::NoBoundary + 1];
    Found &kept = last[std::clamp<int>(type, 0, QAccessible::NoBoundary)];
    if (!kept.valid || kept.text != text || kept.whole != whole)
        kept = { text, whole, findBoundaries(text, type, whole), true };
    return kept.starts;
}

/// The item that holds `offset`, by its index in `starts` (the last one for the end).
qsizetype itemAt(const QList<int> &starts, int offset)
{
    const auto after = std::upper_bound(starts.cbegin(), starts.cend(), offset);
    return std::clamp<qsizetype>(after - starts.cbegin() - 1, 0, starts.size() - 2);
}

QString none(int *startOffset, int *endOffset)
{
    *startOffset = *endOffset = -1;
    return QString();
}

QString item(const QString &text, const QList<int> &starts, qsizetype index, int *startOffset, int *endOffset)
{
    if (index < 0 || index + 1 >= starts.size())
        return none(startOffset, endOffset);
    *startOffset = starts.at(index);
    *endOffset = starts.at(index + 1);
    return text.mid(*startOffset, *endOffset - *startOffset);
}

/// The offset asked for, or -1 when it is outside the text.
int resolved(const QString &text, int offset, int cursor)
{
    if (offset == -1)
        offset = int(text.size());
    else if (offset == -2)
        offset = cursor;
    return offset >= 0 && offset <= text.size() ? offset : -1;
}

// Plain tests on the units: asked for every offset of a text in turn, these run often.
constexpr bool isHigh(char16_t unit)
{
    return (unit & 0xFC00) == 0xD800;
}
constexpr bool isLow(char16_t unit)
{
    return (unit & 0xFC00) == 0xDC00;
}

} // namespace

int characterOffset(const QString &text, int unitOffset)
{
    if (unitOffset < 0)
        return unitOffset;
    const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
    const int counted = std::min(unitOffset, int(text.size()));
    int pairs = 0;
    for (int i = 1; i < counted; ++i)
        pairs += isLow(units[i]) && isHigh(units[i - 1]) ? 1 : 0;
    return unitOffset - pairs;
}

int unitOffset(const QString &text, int characterOffset)
{
    if (characterOffset < 0)
        return characterOffset;
    const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
    const int size = int(text.size());
    int at = 0;
    int left = characterOffset;
    for (; left > 0 && at < size; --left)
        at += isHigh(units[at]) && at + 1 < size && isLow(units[at + 1]) ? 2 : 1;
    // Past the end stays past it.
    return at + left;
}

QString inCharacters(Answer answer, const QString &text, int offset, QAccessible::TextBoundaryType type, int cursor,
    int *startOffset, int *endOffset, const Spans &whole)
{
    const QString found
        = answer(text, unitOffset(text, offset), type, unitOffset(text, cursor), startOffset, endOffset, whole);
    *startOffset = characterOffset(text, *startOffset);
    *endOffset = characterOffset(text, *endOffset);
    return found;
}

QString textAtOffset(const QString &text, int offset, QAccessible::TextBoundaryType type, int cursor, int *startOffset,
    int *endOffset, const Spans &whole)
{
    offset = resolved(text, offset, cursor);
    if (offset < 0 || text.isEmpty())
        return none(startOffset, endOffset);
    // No character stands at the end; a word, sentence or line ends there.
    if (offset == text.size() && type == QAccessible::CharBoundary)
        return none(startOffset, endOffset);
    const QList<int> starts = boundaries(text, type, whole);
    return item(text, starts, itemAt(starts, offset), startOffset, endOffset);
}

QString textBeforeOffset(const QString &text, int offset, QAccessible::TextBoundaryType type, int cursor,
    int *startOffset, int *endOffset, const Spans &whole)
{
    offset = resolved(text, offset, cursor);
    if (offset < 0 || text.isEmpty())
        return none(startOffset, endOffset);
    const QList<int> starts = boundaries(text, type, whole);
    // At the end, the character before is the last; a word's is the one before the last.
    const qsizetype at = offset == text.size() && type == QAccessible::CharBoundary ? starts.size() - 1
                                                                                    : itemAt(starts, offset);
    return item(text, starts, at - 1, startOffset, endOffset);
}

QString textAfterOffset(const QString &text, int offset, QAccessible::TextBoundaryType type, int cursor,
    int *startOffset, int *endOffset, const Spans &whole)
{
    offset = resolved(text, offset, cursor);
    if (offset < 0 || text.isEmpty() || offset == text.size())
        return none(startOffset, endOffset);
    const QList<int> starts = boundaries(text, type, whole);
    return item(text, starts, itemAt(starts, offset) + 1, startOffset, endOffset);
}

namespace {

/// The text Qt's own interface of a field counts its offsets in, in UTF-16 units: also a
/// password's, which its interface keeps to itself.
QString unitText(QObject *object, QAccessibleTextInterface *qtText)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(object))
        return edit->text();
    if (const auto *box = qobject_cast<const QAbstractSpinBox *>(object))
        return box->text();
    return qtText ? qtText->text(0, qtText->characterCount()) : QString();
}

/// Qt's own interface of a line edit, spin box or text view, with the three answers above in
/// place of Qt's, and every offset in characters: Qt's AT-SPI bridge hands Qt's UTF-16 offsets on
/// as they are, and a reader takes each for a character (Orca reads the one at the caret as the
/// text from it to the next offset, half an emoji).
class BoundedTextField : public QtOwnAccessible, public BoundedAnswers, public QAccessibleEditableTextInterface
{
public:
    using QtOwnAccessible::QtOwnAccessible;
    ~BoundedTextField() override { QObject::disconnect(m_watch); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return qtText() ? static_cast<QAccessibleTextInterface *>(this) : nullptr;
        if (type == QAccessible::EditableTextInterface)
            return qtEditable() ? static_cast<QAccessibleEditableTextInterface *>(this) : nullptr;
        return QtOwnAccessible::interface_cast(type);
    }

    void selection(int index, int *startOffset, int *endOffset) const override
    {
        qtText()->selection(index, startOffset, endOffset);
        const QString units = unitText();
        *startOffset = characterOffset(units, *startOffset);
        *endOffset = characterOffset(units, *endOffset);
    }
    int selectionCount() const override { return qtText()->selectionCount(); }
    void addSelection(int startOffset, int endOffset) override
    {
        qtText()->addSelection(units(startOffset), units(endOffset));
    }
    void removeSelection(int index) override { qtText()->removeSelection(index); }
    void setSelection(int index, int startOffset, int endOffset) override
    {
        qtText()->setSelection(index, units(startOffset), units(endOffset));
    }
    int cursorPosition() const override { return characters(qtText()->cursorPosition()); }
    void setCursorPosition(int position) override { qtText()->setCursorPosition(units(position)); }
    QString text(int startOffset, int endOffset) const override
    {
        return qtText()->text(units(startOffset), units(endOffset));
    }
    int characterCount() const override { return characters(qtText()->characterCount()); }
    QRect characterRect(int offset) const override { return qtText()->characterRect(units(offset)); }
    int offsetAtPoint(const QPoint &point) const override { return characters(qtText()->offsetAtPoint(point)); }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        qtText()->scrollToSubstring(units(startIndex), units(endIndex));
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        const QString found = qtText()->attributes(units(offset), startOffset, endOffset);
        *startOffset = characters(*startOffset);
        *endOffset = characters(*endOffset);
        return found;
    }

    void deleteText(int startOffset, int endOffset) override
    {
        qtEditable()->deleteText(units(startOffset), units(endOffset));
    }
    void insertText(int offset, const QString &text) override { qtEditable()->insertText(units(offset), text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        qtEditable()->replaceText(units(startOffset), units(endOffset), text);
    }

    /// Qt's own text interface, which counts UTF-16 units.
    QAccessibleTextInterface *qtOwnText() const { return qtText(); }

private:
    QAccessibleTextInterface *qtText() const { return qtOwn()->textInterface(); }
    QAccessibleEditableTextInterface *qtEditable() const { return qtOwn()->editableTextInterface(); }
    QString unitText() const
    {
        // A text view's text is made anew at each ask: it is kept until its document changes.
        const QTextDocument *document = nullptr;
        if (const auto *view = qobject_cast<const QTextEdit *>(object()))
            document = view->document();
        else if (const auto *plain = qobject_cast<const QPlainTextEdit *>(object()))
            document = plain->document();
        if (!document)
            return accessible_text::unitText(object(), qtText());
        if (m_document != document) {
            QObject::disconnect(m_watch);
            m_watch = QObject::connect(document, &QTextDocument::contentsChanged, [this] { m_stale = true; });
            m_document = document;
            m_stale = true;
        }
        if (m_stale) {
            m_units = accessible_text::unitText(object(), qtText());
            m_stale = false;
        }
        return m_units;
    }
    int units(int characters) const { return unitOffset(unitText(), characters); }
    int characters(int units) const { return characterOffset(unitText(), units); }

    /// As Qt reads it: a password field gives no words away.
    QString readable() const override
    {
        const auto *edit = qobject_cast<const QLineEdit *>(object());
        if (edit && edit->echoMode() != QLineEdit::Normal)
            return QString();
        return unitText();
    }

    mutable QString m_units;
    mutable QPointer<const QTextDocument> m_document;
    mutable QMetaObject::Connection m_watch;
    mutable bool m_stale = true;
};

/// A line edit or spin box; or a text view asked for by the name of Qt's own class, so that one
/// built on it with an interface of its own (the template's field) has had that one first.
bool isTextField(const QString &className, QObject *object)
{
    if (qobject_cast<QLineEdit *>(object) || qobject_cast<QAbstractSpinBox *>(object))
        return true;
    if (qobject_cast<QPlainTextEdit *>(object))
        return className == u"QPlainTextEdit";
    return qobject_cast<QTextEdit *>(object) && (className == u"QTextEdit" || className == u"QTextBrowser");
}

bool askingQt = false;

QAccessibleInterface *boundedTextField(const QString &className, QObject *object)
{
    if (askingQt || !isTextField(className, object))
        return nullptr;
    askingQt = true;
    QAccessibleInterface *qtOwn = QAccessible::queryAccessibleInterface(object);
    askingQt = false;
    if (!qtOwn)
        return nullptr;
    return new BoundedTextField(qtOwn);
}

QAccessible::UpdateHandler handlerBefore = nullptr;

void handleEvent(QAccessibleEvent *event)
{
    tellInCharacters(event, [](QAccessibleEvent *told) { forwardAccessibleEvent(told, handlerBefore); });
}

} // namespace

void tellInCharacters(QAccessibleEvent *event, const std::function<void(QAccessibleEvent *)> &deliver)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    auto *field = dynamic_cast<BoundedTextField *>(iface);
    if (!field) {
        deliver(event);
        return;
    }
    const QString units = unitText(field->object(), field->qtOwnText());
    const auto characters = [&units](int offset) { return characterOffset(units, offset); };
    // What comes before a change is the same before and after it: its characters are where it is.
    switch (event->type()) {
    case QAccessible::TextCaretMoved: {
        QAccessibleTextCursorEvent told(iface, characters(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition()));
        deliver(&told);
        return;
    }
    case QAccessible::TextSelectionChanged: {
        const auto *selected = static_cast<QAccessibleTextSelectionEvent *>(event);
        QAccessibleTextSelectionEvent told(
            iface, characters(selected->selectionStart()), characters(selected->selectionEnd()));
        told.setCursorPosition(characters(selected->cursorPosition()));
        deliver(&told);
        return;
    }
    case QAccessible::TextInserted: {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent told(iface, characters(inserted->changePosition()), inserted->textInserted());
        told.setCursorPosition(characters(inserted->cursorPosition()));
        deliver(&told);
        return;
    }
    case QAccessible::TextRemoved: {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent told(iface, characters(removed->changePosition()), removed->textRemoved());
        told.setCursorPosition(characters(removed->cursorPosition()));
        deliver(&told);
        return;
    }
    case QAccessible::TextUpdated: {
        const auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent told(
            iface, characters(updated->changePosition()), updated->textRemoved(), updated->textInserted());
        told.setCursorPosition(characters(updated->cursorPosition()));
        deliver(&told);
        return;
    }
    default:
        deliver(event);
        return;
    }
}

namespace {

/// A line edit tells its caret's place the first time it has one to tell: for a field nothing
/// was written into, as it first gets the focus, and before the focus itself is told. Orca takes
/// a caret moved in a focused field as the focus gone there without a word, and says nothing of
/// the focus that follows. So each field tells its place as it is made ready to show.
class FirstCaretPlace : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish) {
            // One with a selection has told its place as the selection was made.
            auto *edit = qobject_cast<QLineEdit *>(watched);
            if (edit && !edit->hasFocus() && !edit->hasSelectedText())
                edit->setCursorPosition(edit->cursorPosition());
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void installForQtTextFields()
{
    static const bool installed = [] {
        QAccessible::installFactory(&boundedTextField);
        handlerBefore = QAccessible::installUpdateHandler(&handleEvent);
        if (QCoreApplication *application = QCoreApplication::instance())
            application->installEventFilter(new FirstCaretPlace(application));
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace accessible_text

} // namespace tunestead
