#include "basics/markdown_extras/markdown_view.h"

#include "basics/markdown_extras/markdown_renderer.h"
#include "basics/opening/opening.h"
#include "basics/view_extensions/text_links.h"
#include "kit/deps/dependency_scope.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QFontInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>

namespace tunestead {

namespace {

const QChar kWordJoiner(0x2060);

/// A command-line option ("--input-path") is typed as one unit, so the layout may not break it at
/// its hyphens: a word joiner after each inner hyphen forbids that. Copies drop the joiners again.
void keepOptionsWhole(QTextDocument *document)
{
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--\\w(?:[\\w-]*\\w)?"));
    QTextCursor found = document->find(option);
    while (!found.isNull()) {
        const int start = found.selectionStart();
        const QString text = found.selectedText();
        int end = found.selectionEnd();
        // From the back, so the positions still to visit stay where they were.
        for (qsizetype i = text.size() - 2; i >= 0; --i) {
            if (text.at(i) != u'-')
                continue;
            QTextCursor at(document);
            at.setPosition(start + int(i) + 1);
            at.insertText(QString(kWordJoiner));
            ++end;
        }
        found = document->find(option, end);
    }
}

QString withoutJoiners(QString text)
{
    return text.remove(kWordJoiner);
}

/// Links come from text the view is given: only web and mail addresses are handed on.
std::function<void(const QUrl &)> desktopOpener()
{
    return [client = dependency<OpeningClient>()](const QUrl &url) {
        const QString scheme = url.scheme();
        if (scheme == u"http" || scheme == u"https" || scheme == u"mailto")
            Opening::open(url, client);
    };
}

} // namespace

MarkdownView::MarkdownView(QWidget *parent)
    : QTextBrowser(parent)
    , m_linkOpener(desktopOpener())
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownView::openLink);
    render();
}

void MarkdownView::setMarkdown(const QString &markdown)
{
    m_markdown = markdown;
    render();
}

void MarkdownView::setTheme(const MarkdownTheme &theme)
{
    m_theme = theme;
    render();
}

void MarkdownView::setBaseURL(const QUrl &baseURL)
{
    m_baseURL = baseURL;
    render();
}

void MarkdownView::setImageBaseURL(const QUrl &imageBaseURL)
{
    m_imageBaseURL = imageBaseURL;
    render();
}

void MarkdownView::setFitsContent(bool fitsContent)
{
    m_fitsContent = fitsContent;
    applyLabelFocus();
    setVerticalScrollBarPolicy(fitsContent ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (fitsContent) {
        // Like a label: no frame, and the background of whatever it sits on.
        setFrameShape(QFrame::NoFrame);
        viewport()->setAutoFillBackground(false);
    }
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(fitsContent);
    policy.setVerticalPolicy(fitsContent ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    setSizePolicy(policy);
    updateGeometry();
}

void MarkdownView::setHorizontalPadding(int padding)
{
    m_horizontalPadding = padding;
    render();
}

void MarkdownView::setLinkOpener(std::function<void(const QUrl &)> opener)
{
    m_linkOpener = std::move(opener);
}

bool MarkdownView::hasHeightForWidth() const
{
    return m_fitsContent;
}

int MarkdownView::heightForWidth(int width) const
{
    if (!m_fitsContent)
        return QTextBrowser::heightForWidth(width);
    std::unique_ptr<QTextDocument> measured(document()->clone());
    const int frame = 2 * frameWidth();
    measured->setTextWidth(std::max(width - frame, 1));
    return int(std::ceil(measured->size().height())) + frame;
}

QSize MarkdownView::sizeHint() const
{
    if (!m_fitsContent)
        return QTextBrowser::sizeHint();
    const int width = std::max(viewport()->width(), 200);
    return QSize(width, heightForWidth(width + 2 * frameWidth()));
}

QSize MarkdownView::minimumSizeHint() const
{
    if (!m_fitsContent)
        return QTextBrowser::minimumSizeHint();
    return QSize(0, heightForWidth(width()));
}

void MarkdownView::changeEvent(QEvent *event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        render();
}

void MarkdownView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    if (m_fitsContent)
        updateGeometry();
}

void MarkdownView::render()
{
    const QFont base = font();
    const double pixelsPerPoint = logicalDpiY() / 72.0;
    const double points = base.pointSizeF() > 0 ? base.pointSizeF() : QFontInfo(base).pixelSize() / pixelsPerPoint;
    document()->setDefaultFont(base);
    // Links take the view's own link colour; the document would otherwise use the application's.
    document()->setDefaultStyleSheet(m_theme.styleSheet(points, pixelsPerPoint) + QStringLiteral(" a { color: ")
        + palette().color(QPalette::Link).name() + QStringLiteral("; }"));
    // A line break after the last element would become a trailing space of its text.
    setHtml(MarkdownRenderer::html(m_markdown, m_baseURL, m_imageBaseURL).trimmed());
    keepOptionsWhole(document());
    m_theme.applyTo(document(), points, pixelsPerPoint);
    if (m_horizontalPadding > 0) {
        QTextFrameFormat frame = document()->rootFrame()->frameFormat();
        frame.setLeftMargin(m_horizontalPadding);
        frame.setRightMargin(m_horizontalPadding);
        document()->rootFrame()->setFrameFormat(frame);
    }
    if (m_fitsContent)
        updateGeometry();
    applyLabelFocus();
    // A screen reader reads each link as a link, not only as words of the text.
    text_links::follow(this);
}

bool MarkdownView::hasLinks() const
{
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().isAnchor())
                return true;
        }
    }
    return false;
}

void MarkdownView::applyLabelFocus()
{
    if (!m_fitsContent)
        return;
    // A text that is only read is no stop of the Tab key; its links are. The mouse still selects.
    setFocusPolicy(hasLinks() ? Qt::StrongFocus : Qt::ClickFocus);
    // Named by what it shows, as a label is, unless the caller named it.
    const QString shown = withoutJoiners(document()->toPlainText());
    if (accessibleName().isEmpty() || accessibleName() == m_shownName)
        setAccessibleName(shown);
    m_shownName = shown;
}

void MarkdownView::focusInEvent(QFocusEvent *event)
{
    QTextBrowser::focusInEvent(event);
    // Tab lands on the first link (Shift+Tab on the last), not on the text before it.
    const bool forward = event->reason() == Qt::TabFocusReason;
    if (m_fitsContent && (forward || event->reason() == Qt::BacktabFocusReason)) {
        moveCursor(forward ? QTextCursor::Start : QTextCursor::End);
        QTextBrowser::focusNextPrevChild(forward);
    }
}

QMimeData *MarkdownView::createMimeDataFromSelection() const
{
    const QTextDocumentFragment selection(textCursor());
    auto *mime = new QMimeData;
    mime->setText(withoutJoiners(selection.toPlainText()));
    mime->setHtml(withoutJoiners(selection.toHtml()));
    return mime;
}

void MarkdownView::openLink(const QUrl &url)
{
    if (m_linkOpener)
        m_linkOpener(url);
}

} // namespace tunestead

#include "moc_markdown_view.cpp"
