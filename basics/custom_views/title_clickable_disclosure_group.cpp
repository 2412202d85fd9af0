/*
 * Builds a header row with an arrow button and a rich-text title above a Markdown body that slides
 * open and shut. Button clicks and left clicks on the title both end in toggle(), which flips the
 * expanded flag, starts the height animation and then emits the signal. The animation drives only
 * the body area's maximum height, and its finished handler settles visibility from the flag.
 */
#include "basics/custom_views/title_clickable_disclosure_group.h"

#include "basics/markdown_extras/markdown_renderer.h"
#include "basics/markdown_extras/markdown_view.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tunestead {

namespace {

/// A one-line Markdown title as inline rich text, without the paragraph around it.
QString inlineHtml(const QString &markdown)
{
    QString html = MarkdownRenderer::html(markdown).trimmed();
    // Cuts 3 characters for the opening tag and 4 for the closing one: "<p>Hi</p>" has 9
    // characters, so mid(3, 2) leaves "Hi". Other output, such as a heading, stays as it is.
    if (html.startsWith(u"<p>") && html.endsWith(u"</p>"))
        html = html.mid(3, html.size() - 7);
    return html;
}

} // namespace

TitleClickableDisclosureGroup::TitleClickableDisclosureGroup(
    const QString &title, const QString &mdContent, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_mdContent(mdContent)
    , m_indicator(new QToolButton(this))
    , m_titleLabel(new QLabel(this))
    , m_bodyArea(new QWidget(this))
    , m_body(new MarkdownView(m_bodyArea))
    , m_animation(new QVariantAnimation(this))
{
    m_indicator->setArrowType(Qt::RightArrow);
    m_indicator->setAutoRaise(true);
    m_indicator->setAccessibleName(title);
    connect(m_indicator, &QToolButton::clicked, this, &TitleClickableDisclosureGroup::toggle);

    m_titleLabel->setTextFormat(Qt::RichText);
    m_titleLabel->setText(inlineHtml(title));
    m_titleLabel->setCursor(Qt::PointingHandCursor);
    m_titleLabel->installEventFilter(this);

    m_body->setFitsContent(true);
    m_body->setMarkdown(mdContent);
    auto *bodyLayout = new QVBoxLayout(m_bodyArea);
    bodyLayout->setContentsMargins(12, 8, 0, 0);
    bodyLayout->addWidget(m_body);
    m_bodyArea->setVisible(false);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_indicator);
    header->addWidget(m_titleLabel, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(m_bodyArea);

    m_animation->setDuration(animationMilliseconds);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { m_bodyArea->setMaximumHeight(value.toInt()); });
    // After a collapse this hides the body. The height limit is lifted in both cases, so an open
    // body can still grow when its text wraps anew.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_bodyArea->setVisible(m_isExpanded);
        m_bodyArea->setMaximumHeight(QWIDGETSIZE_MAX);
    });
}

void TitleClickableDisclosureGroup::toggle()
{
    // Flipped first, because animateBody() reads the flag to choose its target. Listeners get the
    // signal while the body is still moving.
    m_isExpanded = !m_isExpanded;
    m_indicator->setArrowType(m_isExpanded ? Qt::DownArrow : Qt::RightArrow);
    animateBody();
    Q_EMIT expandedChanged(m_isExpanded);
}

void TitleClickableDisclosureGroup::animateBody()
{
    // Starting from the present height keeps a toggle in mid-animation from jumping: a body caught
    // at 120 while opening to 200 closes from 120 to 0.
    const int current = m_bodyArea->isVisible() ? m_bodyArea->height() : 0;
    m_bodyArea->setVisible(true);
    const int full = m_bodyArea->sizeHint().height();
    m_animation->stop();
    m_animation->setStartValue(current);
    m_animation->setEndValue(m_isExpanded ? full : 0);
    m_animation->start();
}

bool TitleClickableDisclosureGroup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_titleLabel && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tunestead

#include "moc_title_clickable_disclosure_group.cpp"
