#include "app/ui/dialogs/template_text_view.h"

#include "app/channels/post_templates/post_template.h"
#include "app/ui/dialogs/placeholder_chip.h"
#include "app/ui/dialogs/template_text_accessible.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QCompleter>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextDocumentFragment>

#include <algorithm>

namespace tunestead {

namespace {

constexpr QChar kObjectCharacter = QChar::ObjectReplacementCharacter;
// Completion opens by itself from this many typed characters; Ctrl+Space opens it from one.
constexpr qsizetype kAutomaticCompletionLength = 2;

const TemplateEditorPlaceholder *findPlaceholder(const TemplateEditorPlaceholders &placeholders, const QString &id)
{
    for (const TemplateEditorPlaceholder &placeholder : placeholders) {
        if (placeholder.id == id)
            return &placeholder;
    }
    return nullptr;
}

bool isResolved(const TemplateEditorPlaceholders &placeholders, const QString &id)
{
    for (const TemplateEditorPlaceholder &placeholder : placeholders) {
        if (placeholder.id == id && placeholder.value)
            return true;
    }
    return false;
}

QTextCharFormat chipFormatFor(const TemplateEditorPlaceholders &placeholders, const QString &id)
{
    const TemplateEditorPlaceholder *placeholder = findPlaceholder(placeholders, id);
    return placeholder_chip::format(id, placeholder ? placeholder->displayName : id, !isResolved(placeholders, id));
}

// Case and diacritics folded away, for the containment test of completion.
QString folded(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    }
    return out.toCaseFolded();
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

// Line and paragraph separators of the document are line feeds in the template.
QString plainText(QString text)
{
    text.remove(kObjectCharacter);
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

TemplateTextView::TemplateTextView(QWidget *parent)
    : QTextEdit(parent)
{
    setObjectName(QStringLiteral("templateTextView"));
    // Pasted formatting and images never enter a template: what arrives is read as text.
    setAcceptRichText(false);
    // Tab leaves the field, as in every other form: a post has no use for tab characters, and a
    // keyboard user would have no other way out.
    setTabChangesFocus(true);
    template_text_accessible::install();
    document()->setDocumentMargin(4);
    document()->documentLayout()->registerHandler(placeholder_chip::objectType, new PlaceholderChipHandler(this));

    m_completions = new QStringListModel(this);
    m_completer = new QCompleter(m_completions, this);
    m_completer->setWidget(this);
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this,
        [this](const QString &text) { chooseCompletion(text); });

    connect(this, &QTextEdit::textChanged, this, [this] {
        // Qt tells a screen reader of each change before this: what the field reads from now on
        // is what its next change is told against.
        template_text_accessible::remember(this);
        contentChanged();
    });
    connect(this, &QTextEdit::cursorPositionChanged, this, &TemplateTextView::selectionMoved);
}


QString TemplateTextView::templateMimeType()
{
    return QStringLiteral("application/x-tunestead-post-template");
}

QString TemplateTextView::templateText(const QTextDocument &document)
{
    QString out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            out += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!placeholder_chip::isChip(format)) {
                out += plainText(fragment.text());
                continue;
            }
            // Neighbouring chips of one placeholder share a fragment: one token per chip character.
            const QString token = QLatin1String("{{") + placeholder_chip::placeholderID(format) + QLatin1String("}}");
            for (const QChar c : fragment.text())
                out += c == kObjectCharacter ? token : plainText(QString(c));
        }
    }
    return out;
}

QString TemplateTextView::readableText(
    const QTextDocument &document, QList<int> *starts, QList<std::pair<int, int>> *chipNames)
{
    // What each position reads as, first: a chip's name is kept apart from a word beside it
    // ("Album Now", not "AlbumNow"), and the space it takes is the chip's own.
    struct Piece
    {
        QString text;
        bool chip = false;
    };
    QList<Piece> pieces;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The separator between two blocks is the previous block's last position.
        if (block != document.begin())
            pieces.append({ QStringLiteral("\n"), false });
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const bool chip = placeholder_chip::isChip(fragment.charFormat());
            for (const QChar c : fragment.text()) {
                if (c != kObjectCharacter)
                    pieces.append({ plainText(QString(c)), false });
                else // Other objects are not part of a template and are not read either.
                    pieces.append({ chip ? placeholder_chip::displayName(fragment.charFormat()) : QString(), chip });
            }
        }
    }
    const auto wordCharacter = [](QChar c) { return c.isLetterOrNumber(); };
    QString out;
    if (starts)
        starts->clear();
    if (chipNames)
        chipNames->clear();
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (starts)
            starts->append(int(out.size()));
        const Piece &piece = pieces[i];
        if (!piece.chip || piece.text.isEmpty()) {
            out += piece.text;
            continue;
        }
        if (!out.isEmpty() && wordCharacter(out.back()))
            out += u' ';
        if (chipNames)
            chipNames->append({ int(out.size()), int(out.size() + piece.text.size()) });
        out += piece.text;
        const QString next = i + 1 < pieces.size() ? pieces[i + 1].text : QString();
        if (!next.isEmpty() && wordCharacter(next.front()))
            out += u' ';
    }
    if (starts)
        starts->append(int(out.size()));
    return out;
}

int TemplateTextView::readableOffset(int position) const
{
    QList<int> starts;
    readableText(*document(), &starts);
    return starts[std::clamp(position, 0, int(starts.size()) - 1)];
}

int TemplateTextView::documentPosition(int offset, bool roundUp) const
{
    QList<int> starts;
    readableText(*document(), &starts);
    // The last position whose readable text starts at or before `offset`.
    const auto after = std::upper_bound(starts.cbegin(), starts.cend(), offset);
    int position = std::max(0, int(after - starts.cbegin()) - 1);
    if (roundUp && position + 1 < starts.size() && starts[position] < offset)
        ++position;
    return position;
}

void TemplateTextView::fill(
    QTextCursor &cursor, const QString &templateString, const TemplateEditorPlaceholders &placeholders)
{
    qsizetype rest = 0;
    auto tokens = templateTokenPattern().globalMatch(templateString);
    while (tokens.hasNext()) {
        const QRegularExpressionMatch token = tokens.next();
        if (token.capturedStart() > rest)
            cursor.insertText(templateString.sliced(rest, token.capturedStart() - rest), baseTextAttributes());
        cursor.insertText(QString(kObjectCharacter), chipFormatFor(placeholders, token.captured(1)));
        rest = token.capturedEnd();
    }
    if (rest < templateString.size())
        cursor.insertText(templateString.sliced(rest), baseTextAttributes());
}

void TemplateTextView::setTemplateString(const QString &templateString)
{
    m_templateString = templateString;
    if (templateText(*document()) != templateString && !m_isUpdating)
        showContent(templateString);
}

void TemplateTextView::setPlaceholders(const TemplateEditorPlaceholders &placeholders)
{
    if (placeholders == m_placeholders)
        return;
    m_placeholders = placeholders;
    // Chips take their labels and colours from the list: draw them again.
    if (!m_isUpdating)
        showContent(m_templateString);
}

void TemplateTextView::showContent(const QString &templateString)
{
    m_isUpdating = true;
    const int caret = textCursor().position();
    const int scroll = verticalScrollBar()->value();
    document()->clear();
    QTextCursor cursor(document());
    fill(cursor, templateString, m_placeholders);
    if (caret <= document()->characterCount() - 1) {
        QTextCursor kept(document());
        kept.setPosition(caret);
        setTextCursor(kept);
    }
    setCurrentCharFormat(baseTextAttributes());
    verticalScrollBar()->setValue(scroll);
    m_isUpdating = false;
}

void TemplateTextView::contentChanged()
{
    if (m_isUpdating)
        return;
    writeBack();
}

void TemplateTextView::writeBack()
{
    const QString text = templateText(*document());
    if (text == m_templateString)
        return;
    m_templateString = text;
    Q_EMIT templateStringChanged(text);
}

void TemplateTextView::selectionMoved()
{
    // Any move but the content's own shows a place chosen: keys, a click, typing, a screen reader.
    if (!m_isUpdating)
        m_caretPlaced = true;
    // What is typed next to a chip is plain text. With a selection the format would change the
    // selected characters, so it is left alone then.
    if (!textCursor().hasSelection())
        setCurrentCharFormat(baseTextAttributes());
}

QTextCharFormat TemplateTextView::chipFormat(const QString &id) const
{
    return chipFormatFor(m_placeholders, id);
}

void TemplateTextView::insertPlaceholder(const QString &id)
{
    // At the caret last placed; where none was (the field reached with Tab and left again, the
    // caret still at the start it was given), at the end of the text.
    QTextCursor cursor(document());
    if (m_caretPlaced)
        cursor.setPosition(textCursor().selectionStart());
    else
        cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString(kObjectCharacter), chipFormat(id));
    setTextCursor(cursor);
    setCurrentCharFormat(baseTextAttributes());
    writeBack();
}

QStringList TemplateTextView::completions(const QString &partialWord) const
{
    const QString wanted = folded(partialWord.toLower());
    QStringList names;
    if (wanted.isEmpty())
        return names;
    for (const TemplateEditorPlaceholder &placeholder : m_placeholders) {
        if (placeholder.value && folded(placeholder.displayName.toLower()).contains(wanted))
            names.append(placeholder.displayName);
    }
    return names;
}

QTextCursor TemplateTextView::partialWordRange() const
{
    QTextCursor cursor = textCursor();
    const int end = cursor.selectionEnd();
    int start = cursor.selectionStart();
    while (start > 0 && isWordCharacter(document()->characterAt(start - 1)))
        --start;
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    return cursor;
}

void TemplateTextView::chooseCompletion(const QString &text)
{
    m_completer->popup()->hide();
    replaceText(partialWordRange(), text);
}

void TemplateTextView::replaceText(QTextCursor cursor, const QString &text)
{
    const QString lowered = text.toLower();
    const TemplateEditorPlaceholder *named = nullptr;
    for (const TemplateEditorPlaceholder &placeholder : m_placeholders) {
        if (placeholder.displayName.toLower() == lowered) {
            named = &placeholder;
            break;
        }
    }
    if (named)
        cursor.insertText(QString(kObjectCharacter), chipFormat(named->id));
    else
        cursor.insertText(QString(text).remove(kObjectCharacter), baseTextAttributes());
    setTextCursor(cursor);
    setCurrentCharFormat(baseTextAttributes());
    writeBack();
}

bool TemplateTextView::canInsertFromMimeData(const QMimeData *source) const
{
    // Images are accepted so that dropping one does nothing instead of showing a refusal.
    return source->hasFormat(templateMimeType()) || source->hasText() || source->hasImage();
}

void TemplateTextView::insertFromMimeData(const QMimeData *source)
{
    if (source->hasFormat(templateMimeType())) {
        // Copied from an editor: the tokens come back as chips.
        const QString copied = QString::fromUtf8(source->data(templateMimeType()));
        QTextCursor cursor = textCursor();
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        fill(cursor, copied, m_placeholders);
        cursor.endEditBlock();
        setTextCursor(cursor);
        setCurrentCharFormat(baseTextAttributes());
        writeBack();
        return;
    }
    if (source->hasText())
        replaceText(textCursor(), source->text());
}

QMimeData *TemplateTextView::createMimeDataFromSelection() const
{
    QTextDocument selection;
    QTextCursor(&selection).insertFragment(textCursor().selection());
    const QString copied = templateText(selection);
    auto *mime = new QMimeData;
    mime->setText(copied);
    mime->setData(templateMimeType(), copied.toUtf8());
    return mime;
}

void TemplateTextView::keyPressEvent(QKeyEvent *event)
{
    if (m_completer->popup()->isVisible()) {
        // The list takes these keys itself.
        switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            event->ignore();
            return;
        default:
            break;
        }
    }
    const bool explicitly = event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier);
    if (!explicitly)
        QTextEdit::keyPressEvent(event);
    const bool typedWord = !event->text().isEmpty() && isWordCharacter(event->text().back());
    if (explicitly || typedWord || (m_completer->popup()->isVisible() && event->key() == Qt::Key_Backspace))
        updateCompletion(explicitly);
    else
        m_completer->popup()->hide();
}

void TemplateTextView::updateCompletion(bool explicitly)
{
    const QString partial = partialWordRange().selectedText();
    const QStringList names = completions(partial);
    if (names.isEmpty() || (!explicitly && partial.size() < kAutomaticCompletionLength)) {
        m_completer->popup()->hide();
        return;
    }
    m_completions->setStringList(names);
    m_completer->setCompletionPrefix(QString());
    QRect rect = cursorRect();
    rect.setWidth(
        m_completer->popup()->sizeHintForColumn(0) + m_completer->popup()->verticalScrollBar()->sizeHint().width());
    m_completer->complete(rect);
    m_completer->popup()->setCurrentIndex(m_completions->index(0));
}

} // namespace tunestead

#include "moc_template_text_view.cpp"
