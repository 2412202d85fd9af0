/*
 * Builds the small pieces that settings pages are put together from, such as link labels, an
 * account row and a captioned server field with its error line. addServerField gets its caption
 * and field arranged by CaptionedField, which compares the width it has with the width the text
 * needs and sets them side by side or stacked. The widgets belong to their Qt parents, so the
 * returned pointers carry no ownership.
 */
#include "app/ui/channel_pages/page_widgets.h"

#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "app/dependencies/open_url_client.h"
#include "app/ui/label_text.h"
#include "basics/markdown_extras/markdown_view.h"
#include "kit/deps/dependency_scope.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tunestead::PageWidgets {

void openLinks(QLabel *label)
{
    // QLabel emits linkActivated only while it does not open links itself, so turning this on
    // would silence the handler below.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &address) {
        // The client is looked up at each click, not when the label is set up. Strict parsing
        // turns a malformed address into an invalid URL instead of a corrected one.
        dependency<OpenURLClient>().open(QUrl(address, QUrl::StrictMode));
    });
}

QWidget *connectedRow(QLabel *value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("connectedRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(row);
    label_text::setMarkedText(label, TokenAuthorizationView::checkmarked(connectedAs()));
    label->setObjectName(QStringLiteral("connectedAsLabel"));
    layout->addWidget(label);
    layout->addStretch(1);
    // The row takes the caller's label over: it becomes the parent, deletes the label with itself
    // and replaces its object name.
    value->setParent(row);
    value->setObjectName(QStringLiteral("accountName"));
    layout->addWidget(value);
    return row;
}

MarkdownView *markdownText(const QString &markdown, QWidget *parent, const QString &objectName)
{
    auto *view = new MarkdownView(parent);
    view->setObjectName(objectName);
    view->setFitsContent(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setMarkdown(markdown);
    return view;
}

// A failure puts the ordinary test caption back, which also clears the check mark of an earlier
// success; the reason for the failure has to be shown elsewhere.
void showTestOutcome(AsyncButton *button, bool succeeded)
{
    // The same check mark as the token pages' labels.
    button->setText(succeeded ? TokenAuthorizationView::checkmarked(connectionOK()) : testConnection());
}

namespace {

/// A caption beside its field while the field gets the width its text (or placeholder) asks
/// for, else above it: a large font or a narrow window never cuts what the field shows. Typing
/// leaves the two where they are (the field scrolls its text): a field that jumps below its
/// caption under the user's keys loses its place.
class CaptionedField : public QWidget
{
public:
    CaptionedField(QLabel *caption, QLineEdit *field, QWidget *parent)
        : QWidget(parent)
        , m_caption(caption)
        , m_field(field)
        , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
    {
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->addWidget(caption);
        m_layout->addWidget(field, 1);
        // Text set while the field lacks the focus rearranges the row at once. Typed text counts
        // only from the next resize, which calls arrange whatever has the focus.
        connect(field, &QLineEdit::textChanged, this, [this] {
            if (!m_field->hasFocus())
                arrange(width());
        });
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        arrange(event->size().width());
    }

private:
    /// What the field needs to show its text whole: the text, the frame and the margins.
    int fieldWants() const
    {
        const QString shown = m_field->text().isEmpty() ? m_field->placeholderText() : m_field->text();
        const QFontMetrics metrics = m_field->fontMetrics();
        // The floor of twelve average characters keeps an empty or short field usable: at 7 pixels
        // each it asks for at least 84.
        const int text = std::max(metrics.horizontalAdvance(shown), metrics.averageCharWidth() * 12);
        const QMargins margins = m_field->textMargins();
        return text + margins.left() + margins.right() + m_field->minimumSizeHint().width();
    }

    void arrange(int width)
    {
        // The minimum width counts too, because addServerField widens captions beyond their own
        // text.
        const int caption = std::max(m_caption->minimumWidth(), m_caption->sizeHint().width());
        const int beside = caption + m_layout->spacing() + fieldWants();
        // With a caption of 80, spacing of 6 and a field that wants 200, a width of 286 still fits
        // side by side and 285 stacks them.
        const QBoxLayout::Direction direction = width >= beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (direction != m_layout->direction())
            m_layout->setDirection(direction);
    }

    QLabel *m_caption;
    QLineEdit *m_field;
    QBoxLayout *m_layout;
};

} // namespace

// The new widget's layout reparents caption and field to it, so they are deleted with it even when
// they were created under another parent.
QWidget *captionedField(QLabel *caption, QLineEdit *field, QWidget *parent)
{
    return new CaptionedField(caption, field, parent);
}

ServerField addServerField(QVBoxLayout *section, QWidget *parent, const QString &label, const QStringList &labels,
    const QString &name, const QString &fieldName)
{
    // Field and error get a column of their own, so the error stays close under its field whatever
    // spacing the section uses.
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *caption = new QLabel(label, parent);
    // The widest of all the labels sets the width, so fields given the same list start at the same
    // place: texts of 60 and 90 pixels both get captions of 98.
    int width = 0;
    for (const QString &text : labels)
        width = std::max(width, caption->fontMetrics().horizontalAdvance(text));
    caption->setMinimumWidth(width + 8);
    ServerField made;
    made.field = new QLineEdit(parent);
    // A fieldName replaces only the field's object name; the error's name is still derived from
    // name, so "server" gives "serverError" either way.
    made.field->setObjectName(fieldName.isEmpty() ? name + QStringLiteral("Field") : fieldName);
    made.field->setAccessibleName(label);
    caption->setBuddy(made.field);
    column->addWidget(captionedField(caption, made.field, parent));
    made.error = ChannelPageFrame::makeErrorLabel(parent, name + QStringLiteral("Error"));
    made.error->setAlignment(Qt::AlignRight);
    QFont small = made.error->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    made.error->setFont(small);
    column->addWidget(made.error);
    section->addLayout(column);
    return made;
}

} // namespace tunestead::PageWidgets
