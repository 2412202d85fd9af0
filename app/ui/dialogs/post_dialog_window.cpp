/*
 * Builds the window in which a post is edited, previewed and sent, and keeps it in step with its
 * model. The constructor lays out the parts and wires them: an edit goes from the editor to the
 * model's setPostText(), and the model's changed signal brings refresh(), which reads preview,
 * error and button state back from the model. refresh() never writes to the editor, so an edit
 * cannot circle back to it. Cancelling and closing are only reported through signals; what follows
 * is up to the listener.
 */
#include "app/ui/dialogs/post_dialog_window.h"

#include "app/ui/dialogs/dialog_styles.h"
#include "app/ui/dialogs/post_dialog_model.h"
#include "app/ui/dialogs/template_text_view.h"
#include "basics/custom_views/decoration.h"
#include "kit/async/spawn.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tunestead {

namespace {

constexpr int kPreviewHeight = 200;

// Changes the label in place and returns it, so a call can wrap a new expression, as the symbol
// row does.
QLabel *secondaryStyle(QLabel *label, qreal smallerBy = 1)
{
    label->setPalette(dialog_styles::secondary(label->palette()));
    label->setFont(dialog_styles::smaller(label->font(), smallerBy));
    return label;
}

QLabel *secondaryLabel(const QString &text, QWidget *parent, qreal smallerBy = 1)
{
    return secondaryStyle(new QLabel(text, parent), smallerBy);
}

QLabel *sectionHeader(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

} // namespace

const QString PostDialogWindow::hintText
    = QStringLiteral("Available placeholders are based on your active channels and data found for this track.");

PostDialogWindow::PostDialogWindow(PostDialogModel *model, Look look, Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    // The model now lives as long as the window and is deleted with it, so it must be on the heap
    // and have no other owner.
    m_model->setParent(this);
    setObjectName(QStringLiteral("postDialog"));
    // A dialog to the window manager and to a screen reader, not a frame of its own.
    setWindowFlag(Qt::Dialog);
    setWindowTitle(look.title);
    setFixedWidth(dialogWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The form: "Post Content" with the editor, then the service's own section.
    auto *form = new QWidget(this);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(20, 16, 20, 16);
    formLayout->setSpacing(8);
    formLayout->addWidget(sectionHeader(tr("Post Content"), form));
    // No label is passed, since the header above already names the field. With an empty counter
    // function the editor shows no count.
    m_editor = new TemplateEditor(
        { m_model->placeholders(), std::nullopt, hintText, look.characterCounter, look.characterLimit }, settings,
        form);
    // Set before templateStringChanged is connected below, so the model's own text does not come
    // back to it as an edit.
    m_editor->setTemplateString(m_model->postText());
    m_editor->textView()->setAccessibleName(tr("Post Content"));
    // Room the window has beyond its parts goes to the text area.
    formLayout->addWidget(m_editor, 1);
    if (look.extraSection) {
        // From here the window owns the section and deletes it with the form.
        look.extraSection->setParent(form);
        formLayout->addSpacing(8);
        formLayout->addWidget(look.extraSection);
    }
    layout->addWidget(form, 1);

    auto *previewBlock = new QVBoxLayout;
    previewBlock->setContentsMargins(20, 0, 20, 0);
    previewBlock->setSpacing(8);
    auto *previewTitle = new QLabel(tr("Preview"), this);
    QFont headline = previewTitle->font();
    headline.setBold(true);
    previewTitle->setFont(headline);
    previewBlock->addWidget(previewTitle);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("previewScrollArea"));
    scroll->setFixedHeight(kPreviewHeight);
    // The card takes the width of the viewport, so the text wraps there, and it may grow taller
    // than the viewport, which is what scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // This call also creates m_preview, so it has to come before the first refresh(). The scroll
    // area takes ownership of the card.
    scroll->setWidget(makeStatusCard(look));
    // Its stop is where the keyboard scrolls a long preview.
    scroll->setAccessibleName(tr("Preview"));
    m_previewScroll = scroll;
    previewBlock->addWidget(scroll);
    layout->addLayout(previewBlock);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("postError"));
    m_error->setWordWrap(true);
    // A message that contains markup is shown as written, not interpreted.
    m_error->setTextFormat(Qt::PlainText);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, dialog_styles::failureRed());
    m_error->setPalette(red);
    m_error->setContentsMargins(20, 8, 20, 0);
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 20, 20, 20);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_post = new QPushButton(tr("Post"), this);
    m_post->setObjectName(QStringLiteral("postButton"));
    m_post->setDefault(true);
    auto *postLayout = new QHBoxLayout(m_post);
    postLayout->setContentsMargins(8, 4, 8, 4);
    m_progress = new QProgressBar(m_post);
    // An empty range turns the bar into a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    m_progress->hide();
    postLayout->addWidget(m_progress);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_post);
    layout->addLayout(buttons);

    // Both shortcuts click the buttons instead of calling the model, so they obey the enabled
    // state: Ctrl+Return does nothing while Post is disabled.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, m_cancel, &QPushButton::click);
    auto *send = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(send, &QShortcut::activated, m_post, &QPushButton::click);
    connect(m_cancel, &QPushButton::clicked, this, &PostDialogWindow::cancelRequested);
    connect(m_post, &QPushButton::clicked, this, [this] {
        // Disabled while a post runs; the model ignores a second press anyway.
        if (m_model->canPost())
            spawn(m_model->post(), QStringLiteral("ManualPost"));
    });
    connect(m_editor, &TemplateEditor::templateStringChanged, m_model, &PostDialogModel::setPostText);
    connect(m_model, &PostDialogModel::changed, this, &PostDialogWindow::refresh);
    // No signal has come yet, so the first state is fetched by hand. All the widgets that
    // refresh() touches must exist by now.
    refresh();
}

// Builds the card without a parent, for the caller to place, and stores its text label in
// m_preview for refresh() to fill. look.date must be callable.
QWidget *PostDialogWindow::makeStatusCard(const Look &look)
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("statusCard"));
    card->setStyleSheet(QStringLiteral("#statusCard { background: rgba(128, 128, 128, 0.08); border-radius: 8px; }"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(12);

    m_preview = new QLabel(card);
    m_preview->setObjectName(QStringLiteral("previewText"));
    m_preview->setTextFormat(Qt::RichText);
    m_preview->setWordWrap(true);
    // Mouse selection alone keeps the label out of the Tab order; the scroll area is the keyboard
    // stop.
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cardLayout->addWidget(m_preview);

    // Read once: a time-zone change formats this same moment anew and does not move it on.
    const QDateTime now = look.date();
    QLabel *when = secondaryLabel(LocalTimeText::dateTime(now), card);
    when->setObjectName(QStringLiteral("postTime"));
    cardLayout->addWidget(when);
    if (look.timeZone) {
        // With the label as context the connection ends when the label is destroyed, so a watcher
        // that outlives the window never reaches a dead pointer.
        connect(look.timeZone, &TimeZoneWatcher::changed, when,
            [when, now] { when->setText(LocalTimeText::dateTime(now)); });
    }
    if (look.showsFavourites)
        cardLayout->addWidget(secondaryLabel(tr("123 favorites"), card));

    auto *divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    cardLayout->addWidget(divider);

    auto *symbols = new QHBoxLayout;
    symbols->setContentsMargins(look.symbolRowInset, 0, look.symbolRowInset, 0);
    symbols->setSpacing(0);
    for (const Symbol &symbol : look.symbols) {
        // A flexible space pushes its neighbours apart: glyph, empty name, glyph puts one at each
        // end of the row.
        if (symbol.name.isEmpty()) {
            symbols->addStretch();
            continue;
        }
        // The preview's row of actions is a picture of the post, not controls to read.
        auto *glyph = secondaryStyle(new DecorationLabel(symbol.glyph, card), -2);
        glyph->setObjectName(QLatin1String("symbol-") + symbol.name);
        // The inset is added on both sides, so neighbours with insets 4 and 6 stand 10 apart.
        symbols->addSpacing(symbol.inset);
        symbols->addWidget(glyph);
        symbols->addSpacing(symbol.inset);
    }
    cardLayout->addLayout(symbols);
    cardLayout->addStretch();
    return card;
}

// Walks the links in order, copying the plain text before each one and then the link in a span.
// With 20 characters and a link from 4 to 14, it copies 0 to 4, wraps 4 to 14, and the last step
// after the loop adds 14 to 20. Without links that last step copies everything.
QString PostDialogWindow::previewHTML(const QString &rendered)
{
    static const QRegularExpression link(QStringLiteral("https?://\\S+"));
    QString html;
    qsizetype copied = 0;
    auto matches = link.globalMatch(rendered);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Each piece is escaped separately: escaping first would shift the match offsets, and
        // escaping at the end would destroy the spans.
        html += rendered.sliced(copied, match.capturedStart() - copied).toHtmlEscaped();
        html += QStringLiteral("<span style=\"color: blue\">") + match.captured().toHtmlEscaped()
            + QStringLiteral("</span>");
        copied = match.capturedEnd();
    }
    html += rendered.sliced(copied).toHtmlEscaped();
    // Done after escaping, which would otherwise turn the break tags into visible text.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // Without pre-wrap, runs of spaces would collapse into one.
    return QStringLiteral("<div style=\"white-space: pre-wrap\">") + html + QStringLiteral("</div>");
}

void PostDialogWindow::refresh()
{
    m_preview->setText(previewHTML(m_model->renderedText()));
    // The stop says the text too, and says it again as it changes while it has the focus.
    m_previewScroll->setAccessibleDescription(m_model->renderedText());
    const std::optional<QString> error = m_model->error();
    m_error->setText(error.value_or(QString()));
    // Hidden, the label gives up its margins too, so no gap stays above the buttons.
    m_error->setVisible(error.has_value());
    m_post->setEnabled(m_model->canPost());
    const bool posting = m_model->isPosting();
    // The caption makes way for the busy bar, which lies inside the button.
    m_post->setText(posting ? QString() : tr("Post"));
    m_progress->setVisible(posting);
}

// Runs for every close event, a close() from code included; Cancel and Escape only emit
// cancelRequested. The signal goes out before the base class handles the event, so a listener must
// not delete the window directly; deleteLater() is fine.
void PostDialogWindow::closeEvent(QCloseEvent *event)
{
    Q_EMIT closedByUser();
    QWidget::closeEvent(event);
}

} // namespace tunestead

#include "moc_post_dialog_window.cpp"
