#include "app/ui/dialogs/template_editor.h"

#include "app/channels/post_templates/post_template.h"
#include "app/ui/dialogs/dialog_styles.h"
#include "app/ui/dialogs/flow_layout.h"
#include "app/ui/dialogs/template_text_view.h"
#include "app/ui/hint.h"
#include "basics/view_extensions/announcement.h"
#include "kit/settings/settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

namespace {

constexpr int kMinimumTextHeight = 100;

using dialog_styles::secondary;
using dialog_styles::smaller;

} // namespace

TemplateEditor::TemplateEditor(Options options, QWidget *parent)
    : TemplateEditor(std::move(options), Settings::standard(), parent)
{
}

TemplateEditor::TemplateEditor(Options options, Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("templateEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *textBlock = new QVBoxLayout;
    textBlock->setSpacing(8);
    if (m_options.label) {
        auto *label = new QLabel(*m_options.label, this);
        label->setObjectName(QStringLiteral("templateLabel"));
        label->setTextFormat(Qt::PlainText);
        label->setPalette(secondary(label->palette()));
        textBlock->addWidget(label);
    }
    m_textView = new TemplateTextView(this);
    m_textView->setMinimumHeight(kMinimumTextHeight);
    m_textView->setPlaceholders(m_options.placeholders);
    textBlock->addWidget(m_textView);
    // The caption names the field for a screen reader.
    if (auto *label = findChild<QLabel *>(QStringLiteral("templateLabel"), Qt::FindDirectChildrenOnly))
        label->setBuddy(m_textView);
    layout->addLayout(textBlock);

    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->setSpacing(6);
    auto *caption = new QLabel(tr("Available placeholders, click to insert:"), this);
    caption->setObjectName(QStringLiteral("placeholderCaption"));
    caption->setPalette(secondary(caption->palette()));
    buttonColumn->addWidget(caption);
    m_buttons = new QWidget(this);
    m_buttonLayout = new FlowLayout(6, 6, m_buttons);
    buttonColumn->addWidget(m_buttons);
    row->addLayout(buttonColumn, 1);
    if (m_options.characterCounter && m_options.characterLimit) {
        m_counter = new QLabel(this);
        m_counter->setObjectName(QStringLiteral("characterCounter"));
        m_counter->setFont(smaller(m_counter->font(), 2));
        row->addWidget(m_counter, 0, Qt::AlignTop | Qt::AlignRight);
    }
    layout->addLayout(row);

    m_hint = new Hint(m_options.hintText, settings, this);
    layout->addWidget(m_hint);

    m_textView->installEventFilter(this);
    // Long enough for a word typed at speed to be said as one change.
    m_describeCount.setSingleShot(true);
    m_describeCount.setInterval(700);
    connect(&m_describeCount, &QTimer::timeout, this, &TemplateEditor::describeCount);
    rebuildButtons();
    updateCounter();
    connect(m_textView, &TemplateTextView::templateStringChanged, this, [this](const QString &text) {
        updateCounter();
        Q_EMIT templateStringChanged(text);
    });
}

QString TemplateEditor::templateString() const
{
    return m_textView->templateString();
}

void TemplateEditor::setTemplateString(const QString &templateString)
{
    m_textView->setTemplateString(templateString);
    updateCounter();
}

void TemplateEditor::setPlaceholders(const TemplateEditorPlaceholders &placeholders)
{
    if (placeholders == m_options.placeholders)
        return;
    m_options.placeholders = placeholders;
    m_textView->setPlaceholders(placeholders);
    rebuildButtons();
    updateCounter();
}

void TemplateEditor::insertPlaceholder(const QString &id)
{
    m_textView->insertPlaceholder(id);
}

std::optional<int> TemplateEditor::characterCount() const
{
    if (!m_options.characterCounter || !m_options.characterLimit)
        return std::nullopt;
    return m_options.characterCounter(renderTemplate(templateString(), m_options.placeholders));
}

QList<QPushButton *> TemplateEditor::placeholderButtons() const
{
    QList<QPushButton *> buttons;
    for (int i = 0; i < m_buttonLayout->count(); ++i) {
        if (auto *button = qobject_cast<QPushButton *>(m_buttonLayout->itemAt(i)->widget()))
            buttons.append(button);
    }
    return buttons;
}

QString TemplateEditor::countDescription(int count, int limit)
{
    if (count > limit)
        return tr("%1 of %2 characters, over the limit").arg(count).arg(limit);
    return tr("%1 of %2 characters").arg(count).arg(limit);
}

bool TemplateEditor::eventFilter(QObject *watched, QEvent *event)
{
    // What was typed while the field had the focus is what it says the next time it gets it.
    if (watched == m_textView && event->type() == QEvent::FocusOut && m_counter) {
        m_describeCount.stop();
        describeCount();
    }
    return QWidget::eventFilter(watched, event);
}

void TemplateEditor::describeCount()
{
    const QString description = countDescription(characterCount().value_or(0), *m_options.characterLimit);
    if (m_textView->accessibleDescription() != description)
        m_textView->setAccessibleDescription(description);
}

QColor TemplateEditor::overLimitColour()
{
    return dialog_styles::failureRed();
}

void TemplateEditor::rebuildButtons()
{
    while (QLayoutItem *item = m_buttonLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QFont small = smaller(font(), 2);
    // New buttons would join the end of the window's Tab round: each goes right after the one
    // before it, the first after the field.
    QWidget *before = m_textView;
    for (const TemplateEditorPlaceholder &placeholder : m_options.placeholders) {
        if (!placeholder.value)
            continue;
        auto *button = new QPushButton(placeholder.displayName, m_buttons);
        button->setObjectName(QLatin1String("placeholder-") + placeholder.id);
        button->setFont(small);
        // Tab reaches each one; a click leaves the focus (and the caret) in the text.
        button->setFocusPolicy(Qt::TabFocus);
        QPointer<TemplateTextView> view = m_textView;
        connect(button, &QPushButton::clicked, this, [view, id = placeholder.id, name = placeholder.displayName] {
            if (!view)
                return;
            view->insertPlaceholder(id);
            // The field that changed does not have the focus: a screen reader is told.
            if (!view->hasFocus())
                announce(view, insertedAnnouncement(name));
        });
        m_buttonLayout->addWidget(button);
        QWidget::setTabOrder(before, button);
        before = button;
    }
    m_buttonLayout->invalidate();
}

void TemplateEditor::updateCounter()
{
    if (!m_counter)
        return;
    const int count = characterCount().value_or(0);
    const int limit = *m_options.characterLimit;
    m_counter->setText(tr("%1 / %2").arg(count).arg(limit));
    // The field's description is its count, which a reader reads where it is asked for (Orca's
    // where-am-I reads what the last change event told). A description changed under the focus
    // is spoken: while the field has it the count follows once typing pauses, said once, and
    // the passing of the limit at once.
    const bool over = count > limit;
    if (!m_textView->hasFocus() || over != m_toldOverLimit) {
        m_describeCount.stop();
        describeCount();
    } else {
        m_describeCount.start();
    }
    m_toldOverLimit = over;
    QPalette palette = m_counter->palette();
    palette.setColor(
        QPalette::WindowText, count > limit ? overLimitColour() : this->palette().color(QPalette::PlaceholderText));
    m_counter->setPalette(palette);
}

} // namespace tunestead

#include "moc_template_editor.cpp"
