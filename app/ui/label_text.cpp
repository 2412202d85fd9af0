#include "app/ui/label_text.h"

#include "basics/view_extensions/text_links.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>

namespace tunestead::label_text {

namespace {

bool isMark(QChar character)
{
    // Symbols and the selectors that pick their text or emoji form; letters, digits and
    // punctuation stay.
    return character.category() == QChar::Symbol_Other || (character.unicode() >= 0xFE00 && character.unicode() <= 0xFE0F);
}

/// The document `text` makes in `format`.
void fill(QTextDocument &document, const QString &text, Qt::TextFormat format)
{
    if (format == Qt::MarkdownText)
        document.setMarkdown(text);
    else if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text)))
        document.setHtml(text);
    else
        document.setPlainText(text);
}

/// Where the document's first link starts; -1 without links.
int firstLinkStart(const QTextDocument &document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().isAnchor())
                return fragment.fragment().position();
        }
    }
    return -1;
}

/// Tab into a label lands on its first link, Shift+Tab on its last, as it does in a text view: the
/// label itself is no stop of its own beside them.
class LinkFocus : public QObject
{
public:
    explicit LinkFocus(QLabel *label)
        : QObject(label)
    {
        setObjectName(QStringLiteral("linkFocus"));
        label->installEventFilter(this);
    }

    /// The length of the label's text, where Shift+Tab looks back from.
    int length = 0;
    /// Where the first link starts.
    int firstLink = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Not while the label goes: its events then come to a plain widget.
        auto *label = qobject_cast<QLabel *>(watched);
        if (!label)
            return false;
        if (event->type() == QEvent::KeyPress)
            return leaveBackwards(label, static_cast<QKeyEvent *>(event));
        if (event->type() != QEvent::FocusIn)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (!(label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard)
            || (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason))
            return false;
        const bool forward = reason == Qt::TabFocusReason;
        // Once the label has taken the focus (it makes its text's cursor then): the key it moves
        // between its links with, from the end it was entered at.
        QMetaObject::invokeMethod(
            this,
            [this, label, forward] {
                if (!label->hasFocus())
                    return;
                label->setSelection(forward ? 0 : length, 0);
                QKeyEvent key(QEvent::KeyPress, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                    forward ? Qt::NoModifier : Qt::ShiftModifier);
                m_entering = true;
                QCoreApplication::sendEvent(label, &key);
                m_entering = false;
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    /// Shift+Tab on the first link leaves the label. Qt's label finds that link again when it
    /// starts the text, and would hold the focus for ever: without its keyboard links for this one
    /// key, it hands the focus back as any control does.
    bool leaveBackwards(QLabel *label, QKeyEvent *key)
    {
        const bool backwards = key->key() == Qt::Key_Backtab
            || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (m_leaving || m_entering || !backwards || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            || label->selectionStart() > firstLink)
            return false;
        m_leaving = true;
        const Qt::TextInteractionFlags flags = label->textInteractionFlags();
        const Qt::FocusPolicy policy = label->focusPolicy();
        label->setTextInteractionFlags(flags & ~Qt::LinksAccessibleByKeyboard);
        QCoreApplication::sendEvent(label, key);
        label->setTextInteractionFlags(flags);
        label->setFocusPolicy(policy);
        m_leaving = false;
        return true;
    }

    bool m_leaving = false;
    bool m_entering = false;
};

} // namespace

QString spoken(const QString &shown)
{
    QString words;
    words.reserve(shown.size());
    for (const QChar character : shown) {
        if (!isMark(character))
            words.append(character);
    }
    return words.simplified();
}

QString shownText(const QLabel *label, const QString &text)
{
    QTextDocument document;
    fill(document, text, label->textFormat());
    return document.toPlainText();
}

namespace {

void name(QWidget *widget, const QString &name)
{
    // Qt tells a screen reader of every name set, the same one again included.
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

void show(QLabel *label, const QString &text, bool marked)
{
    label->setText(text);
    QTextDocument document;
    fill(document, text, label->textFormat());
    const QString shown = document.toPlainText();
    name(label, marked ? spoken(shown) : shown);
    Qt::TextInteractionFlags flags = label->textInteractionFlags() | Qt::LinksAccessibleByMouse;
    const int firstLink = firstLinkStart(document);
    const bool links = firstLink >= 0;
    flags.setFlag(Qt::LinksAccessibleByKeyboard, links);
    label->setTextInteractionFlags(flags);
    if (links) {
        auto *focus = label->findChild<LinkFocus *>(QStringLiteral("linkFocus"), Qt::FindDirectChildrenOnly);
        if (!focus)
            focus = new LinkFocus(label);
        focus->length = int(shown.size());
        focus->firstLink = firstLink;
    }
    // A text that is only read is no stop; what the mouse may select it keeps.
    label->setFocusPolicy(links ? Qt::StrongFocus : (flags & Qt::TextSelectableByMouse) ? Qt::ClickFocus : Qt::NoFocus);
    // Each link reads as a link, not only as words of the label's name.
    text_links::follow(label);
}

} // namespace

void setText(QLabel *label, const QString &text)
{
    show(label, text, false);
}

void setMarkdownKeepingAddresses(QLabel *label, const QString &markdown)
{
    // CommonMark has no bare-address links; the document speaks the label's font.
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectCommonMark);
    label->setTextFormat(Qt::RichText);
    show(label, document.toHtml(), false);
}

void setMarkedText(QLabel *label, const QString &text)
{
    show(label, text, true);
}

void setMarkedText(QAbstractButton *button, const QString &text)
{
    button->setText(text);
    name(button, spoken(text));
}

QString exampleDescription(const QString &example)
{
    return QStringLiteral("for example ") + example;
}

void setExample(QLineEdit *field, const QString &example)
{
    field->setPlaceholderText(example);
    field->setAccessibleDescription(exampleDescription(example));
}

} // namespace tunestead::label_text
