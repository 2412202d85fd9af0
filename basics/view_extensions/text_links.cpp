/*
 * Lays an invisible child widget over each link of a label or text view, so that a screen reader
 * meets the link as an object of its own, with a name, an address and actions. follow() finds or
 * makes the one TextLinks of a text, whose rebuild() reads the links out of the document, place()
 * puts the widgets over the words and reportFocus() tells of the link the selection is on. A
 * view's links are read again as its document changes, a label's only when follow() is called. The
 * keyboard focus stays with the text throughout: a link counts as focused while the text has the
 * focus and its selection starts in the link.
 */
#include "basics/view_extensions/text_links.h"

#include "basics/view_extensions/qt_own_accessible.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace tunestead {

namespace {

/// A link as a screen reader has it; Qt would read the words only as part of the text's name.
class TextLinkAccessible : public QAccessibleWidget
{
public:
    explicit TextLinkAccessible(TextLink *link)
        : QAccessibleWidget(link, QAccessible::Link)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return link()->title();
        case QAccessible::Value:
            return link()->address();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QWidget *text = link()->text();
        state.linked = true;
        // The link's widget takes no focus itself, so whether Tab can reach it depends on the
        // text.
        state.focusable = text && (text->focusPolicy() & Qt::TabFocus);
        state.focused = link()->isSelected();
        return state;
    }

    QStringList actionNames() const override { return { pressAction(), setFocusAction() }; }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction()) {
            link()->activate();
            return;
        }
        if (actionName != setFocusAction())
            return;
        // The focus goes to the text, with the link selected as Tab would select it.
        QWidget *text = link()->text();
        if (!text)
            return;
        // The FocusIn this sends only queues reportFocus(), which therefore runs after the
        // selection below is made. A label has no signal for a changed selection that could report
        // it instead.
        text->setFocus(Qt::OtherFocusReason);
        if (auto *label = qobject_cast<QLabel *>(text)) {
            // A label takes a start and a length, where a text cursor takes two positions.
            label->setSelection(link()->start(), link()->end() - link()->start());
        } else if (auto *view = qobject_cast<QTextEdit *>(text)) {
            QTextCursor cursor = view->textCursor();
            cursor.setPosition(link()->start());
            cursor.setPosition(link()->end(), QTextCursor::KeepAnchor);
            view->setTextCursor(cursor);
        }
    }

private:
    TextLink *link() const { return static_cast<TextLink *>(widget()); }
};

QAccessibleInterface *textLinkAccessible(const QString &, QObject *object)
{
    if (auto *link = qobject_cast<TextLink *>(object))
        return new TextLinkAccessible(link);
    // Null lets Qt go on to the other factories and its own interfaces.
    return nullptr;
}

/// The interface a label has otherwise, which reports no focus while a link in it is the focus:
/// the link is what the keys act on, and a reader met two focused objects.
class LinkHolderAccessible : public QtOwnAccessible
{
public:
    LinkHolderAccessible(QLabel *label, QAccessibleInterface *qtOwn)
        : QtOwnAccessible(qtOwn)
        , m_label(label)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QtOwnAccessible::state();
        if (state.focused && m_label) {
            // Only a label that would report the focus gets here. One without links keeps it,
            // since none_of() is true of an empty list.
            const QList<TextLink *> links = m_label->findChildren<TextLink *>(Qt::FindDirectChildrenOnly);
            state.focused = std::none_of(links.begin(), links.end(), [](const TextLink *link) { return link->isSelected(); });
        }
        return state;
    }

private:
    QPointer<QLabel> m_label;
};

// Set while linkHolderAccessible() asks for the label's other interface.
bool askingForLabel = false;

QAccessibleInterface *linkHolderAccessible(const QString &, QObject *object)
{
    auto *label = qobject_cast<QLabel *>(object);
    if (askingForLabel || !label)
        return nullptr;
    // This look-up comes back to this factory for the same label. The flag makes it answer null
    // then, so Qt's interface is found instead of the call repeating without end.
    QAccessibleInterface *qtOwn = othersInterface(object, askingForLabel);
    return qtOwn ? new LinkHolderAccessible(label, qtOwn) : nullptr;
}

struct Anchor
{
    // Positions in the document, the end being the one after the last character.
    int start = 0;
    int end = 0;
    QString title;
    QString address;
    // The link's own title (Markdown's `[words](address "title")`, HTML's title attribute): where
    // it goes, for links whose words repeat another's.
    QString description;
};

/// Every link of `document`, consecutive pieces of one address taken as one link.
QList<Anchor> anchors(const QTextDocument &document)
{
    QList<Anchor> found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Starts empty in each block, so a link that runs over two paragraphs becomes two.
        QString previous;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString href = format.isAnchor() ? format.anchorHref() : QString();
            // A change of format splits a link into fragments. With "go " before a link "to the
            // end" whose "the" is bold, the fragments 3 to 6, 6 to 9 and 9 to 13 become one link
            // from 3 to 13.
            if (!href.isEmpty() && href == previous && !found.isEmpty()) {
                found.last().end = fragment.position() + fragment.length();
                found.last().title += fragment.text();
            } else if (!href.isEmpty()) {
                found << Anchor { fragment.position(), fragment.position() + fragment.length(), fragment.text(), href,
                    format.toolTip() };
            }
            // Empty after plain words, so two links to one address with words between them stay
            // two.
            previous = href;
        }
    }
    for (Anchor &anchor : found)
        anchor.title = anchor.title.simplified();
    return found;
}

/// Where the words from `start` to `end` lie in `document`, which is laid out.
QRectF rangeRect(const QTextDocument &document, int start, int end)
{
    // Stays empty when no line has been laid out for the words; place() handles that.
    QRectF rect;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end; block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (!layout)
            continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = block.position() + line.textStart();
            // The part of the link on this line. A link from 3 to 13 over lines that start at 0
            // and 8 gives 3 to 8 and 8 to 13, and the result is the rectangle around both.
            const int from = std::max(start, lineStart);
            const int to = std::min(end, lineStart + line.textLength());
            if (from >= to)
                continue;
            // The line counts from the start of its block, not of the document. In right-to-left
            // text the first position lies to the right, hence the smaller and larger of the two
            // below.
            const qreal left = line.cursorToX(from - block.position());
            const qreal right = line.cursorToX(to - block.position());
            const QRectF piece(QPointF(std::min(left, right), line.y()), QPointF(std::max(left, right), line.y() + line.height()));
            rect = rect.united(piece.translated(layout->position()));
        }
    }
    return rect;
}

/// The document a label lays its text out in, as near as the label's own.
void fillAsShown(const QLabel *label, QTextDocument &document)
{
    document.setDefaultFont(label->font());
    // A document has a margin of its own by default, which would shift every link.
    document.setDocumentMargin(0);
    QTextOption option(label->alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    document.setDefaultTextOption(option);
    const QString text = label->text();
    switch (label->textFormat()) {
    case Qt::MarkdownText:
        document.setMarkdown(text);
        break;
    case Qt::RichText:
        document.setHtml(text);
        break;
    case Qt::AutoText:
        // Plain text leaves the document empty, and so without links.
        if (Qt::mightBeRichText(text))
            document.setHtml(text);
        break;
    default:
        break;
    }
}

} // namespace

/// Keeps a text's links and their `TextLink`s in step, and says which the keyboard selected.
class TextLinks : public QObject
{
public:
    explicit TextLinks(QWidget *text)
        : QObject(text)
        , m_text(text)
    {
        // The class has no Q_OBJECT, so findChild() knows it by this name alone: no other direct
        // child of the text may bear it.
        setObjectName(QStringLiteral("textLinks"));
        text->installEventFilter(this);
        if (auto *view = qobject_cast<QTextEdit *>(text)) {
            view->installEventFilter(this);
            // Mouse events of a scrolling view go to its viewport.
            view->viewport()->installEventFilter(this);
            // Queued through rebuildLater(), as one change of the text may send this several
            // times.
            connect(view->document(), &QTextDocument::contentsChanged, this, &TextLinks::rebuildLater);
            connect(view, &QTextEdit::cursorPositionChanged, this, &TextLinks::reportFocus);
            connect(view, &QTextEdit::selectionChanged, this, &TextLinks::reportFocus);
            // The links are children of the view, not of the viewport, so scrolling does not move
            // them along with the words.
            connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &TextLinks::place);
            connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TextLinks::place);
        }
    }

    static TextLinks *of(QWidget *text)
    {
        auto *links = text->findChild<TextLinks *>(QStringLiteral("textLinks"), Qt::FindDirectChildrenOnly);
        return links ? links : new TextLinks(text);
    }

    QList<TextLink *> links() const
    {
        QList<TextLink *> shown;
        for (const QPointer<TextLink> &link : m_links) {
            if (link)
                shown << link;
        }
        return shown;
    }

    void rebuild()
    {
        // Cleared first, so that a change made while this runs queues another rebuild.
        m_rebuildPending = false;
        QTextDocument labelDocument;
        const QTextDocument *document = &labelDocument;
        if (auto *label = qobject_cast<QLabel *>(m_text.data()))
            fillAsShown(label, labelDocument);
        else if (auto *view = qobject_cast<QTextEdit *>(m_text.data()))
            document = view->document();
        else
            return;
        const QList<Anchor> found = anchors(*document);
        // Widgets are kept by their place in the list and reused, so a reader's objects outlast a
        // change of text. From five links to three, the last two go.
        while (m_links.size() > found.size()) {
            delete m_links.takeLast().data();
        }
        for (qsizetype i = 0; i < found.size(); ++i) {
            // Either the list is too short, or the widget in this place has been deleted elsewhere
            // and its pointer reads null.
            if (i == m_links.size() || !m_links.at(i)) {
                auto *link = new TextLink(m_text);
                if (i == m_links.size())
                    m_links << link;
                else
                    m_links[i] = link;
            }
            TextLink *link = m_links.at(i);
            const Anchor &anchor = found.at(i);
            // Set before the accessible name: setting that one notifies a reader, which may then
            // ask text() for the title.
            link->m_title = anchor.title;
            link->m_address = anchor.address;
            link->m_start = anchor.start;
            link->m_end = anchor.end;
            // Qt tells a screen reader of every name set: only what changed.
            if (link->accessibleName() != anchor.title)
                link->setAccessibleName(anchor.title);
            if (link->accessibleDescription() != anchor.description)
                link->setAccessibleDescription(anchor.description);
            // A child made after its parent was shown stays hidden until it is shown itself.
            link->setVisible(true);
        }
        // Placed before the focus is told, so a reader that asks where the link is gets the new
        // place.
        place();
        reportFocus();
    }

    void place()
    {
        if (m_links.isEmpty() || !m_text)
            return;
        QTextDocument labelDocument;
        QPointF origin;
        const QTextDocument *document = &labelDocument;
        if (auto *label = qobject_cast<QLabel *>(m_text.data())) {
            const int margin = label->margin();
            const QRect area = label->contentsRect().adjusted(margin, margin, -margin, -margin);
            fillAsShown(label, labelDocument);
            labelDocument.setTextWidth(area.width());
            // Asking for the size also makes the document lay itself out, which rangeRect() needs.
            const qreal height = labelDocument.size().height();
            qreal top = area.top();
            // In an area 100 high, text 40 high starts 30 down when centred and 60 down when at
            // the bottom.
            if (label->alignment() & Qt::AlignVCenter)
                top += (area.height() - height) / 2;
            else if (label->alignment() & Qt::AlignBottom)
                top += area.height() - height;
            origin = QPointF(area.left(), top);
        } else if (auto *view = qobject_cast<QTextEdit *>(m_text.data())) {
            document = view->document();
            // From document to view coordinates: with the viewport at 1 and the view scrolled by
            // 120, words at 150 lie at 31.
            origin = QPointF(view->viewport()->geometry().topLeft())
                - QPointF(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
        }
        for (TextLink *link : links()) {
            // Rounded outwards, so no fraction of a pixel of the words is cut off.
            QRect rect = rangeRect(*document, link->m_start, link->m_end).translated(origin).toAlignedRect();
            if (rect.isEmpty())
                rect = QRect(QPoint(), QSize(1, 1));
            link->setGeometry(rect);
        }
    }

    void reportFocus()
    {
        TextLink *selected = nullptr;
        for (TextLink *link : links()) {
            if (link->isSelected())
                selected = link;
        }
        // One move of the cursor can send both of the view's signals; the link is told once.
        if (selected == m_reported)
            return;
        // Null when no link is selected, so coming back to the same link is told again.
        m_reported = selected;
        if (selected) {
            QAccessibleEvent event(selected, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            // The filter sees the event before the text does, so the placing waits until the text
            // has dealt with it.
            QMetaObject::invokeMethod(this, &TextLinks::place, Qt::QueuedConnection);
            break;
        case QEvent::FocusIn:
        case QEvent::KeyPress:
        case QEvent::MouseButtonRelease:
            // Once the text has moved its selection.
            QMetaObject::invokeMethod(this, &TextLinks::reportFocus, Qt::QueuedConnection);
            break;
        case QEvent::FocusOut:
            // Forgotten, so that a link still selected when the focus returns is told again.
            m_reported = nullptr;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void rebuildLater()
    {
        if (m_rebuildPending)
            return;
        m_rebuildPending = true;
        QMetaObject::invokeMethod(this, &TextLinks::rebuild, Qt::QueuedConnection);
    }

    QPointer<QWidget> m_text;
    QList<QPointer<TextLink>> m_links;
    // Reads null once the link is deleted, so a new link at the same address in memory is not
    // taken for it.
    QPointer<TextLink> m_reported;
    bool m_rebuildPending = false;
};

TextLink::TextLink(QWidget *text)
    : QWidget(text)
    , m_text(text)
{
    // Before the first look-up of any link's interface.
    static const bool installed = [] {
        // Both factories serve the whole application, so they are installed once, with the first
        // link.
        QAccessible::installFactory(&textLinkAccessible);
        QAccessible::installFactory(&linkHolderAccessible);
        return true;
    }();
    Q_UNUSED(installed)
    setObjectName(QStringLiteral("textLink"));
    // Tab and the other keys stay with the text, which moves its own selection from link to link.
    setFocusPolicy(Qt::NoFocus);
    // Clicks go through to the words below, which the text handles itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

bool TextLink::isSelected() const
{
    if (!m_text || !m_text->hasFocus())
        return false;
    // Below every position in a document, so without a selection no link matches.
    int selected = -1;
    if (const auto *label = qobject_cast<const QLabel *>(m_text.data())) {
        if (label->hasSelectedText())
            selected = label->selectionStart();
    } else if (const auto *view = qobject_cast<const QTextEdit *>(m_text.data())) {
        const QTextCursor cursor = view->textCursor();
        if (cursor.hasSelection())
            selected = cursor.selectionStart();
    }
    // Only the start of the selection counts. For a link from 3 to 13, a selection from 3 is in it
    // and one from 13 belongs to what follows.
    return selected >= m_start && selected < m_end;
}

void TextLink::activate()
{
    // A reader can call the action on a disabled text too, where a click would do nothing.
    if (!m_text || !m_text->isEnabled())
        return;
    // Sends the signal the text has for a clicked link and leaves the rest to what is connected to
    // it. A QTextEdit that is no browser has none, so nothing happens there.
    if (auto *label = qobject_cast<QLabel *>(m_text.data()))
        Q_EMIT label->linkActivated(m_address);
    else if (auto *browser = qobject_cast<QTextBrowser *>(m_text.data()))
        Q_EMIT browser->anchorClicked(QUrl(m_address));
}

namespace text_links {

void follow(QLabel *label)
{
    // Rebuilt at once rather than queued, so the links are there when this returns. Calling again
    // for the same label reuses its TextLinks.
    TextLinks::of(label)->rebuild();
}

void follow(QTextEdit *view)
{
    TextLinks::of(view)->rebuild();
}

QList<TextLink *> links(const QWidget *text)
{
    // Only looks: a text that was never followed gives an empty list and gets no TextLinks.
    const auto *links = text->findChild<TextLinks *>(QStringLiteral("textLinks"), Qt::FindDirectChildrenOnly);
    return links ? links->links() : QList<TextLink *>();
}

} // namespace text_links

} // namespace tunestead

#include "moc_text_links.cpp"
