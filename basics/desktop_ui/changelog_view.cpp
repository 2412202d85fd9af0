#include "basics/desktop_ui/changelog_view.h"

#include "basics/custom_views/decoration.h"
#include "basics/custom_views/link_label.h"
#include "basics/custom_views/symbol.h"
#include "basics/markdown_extras/markdown_view.h"
#include "basics/opening/opening.h"
#include "basics/string_extensions/string_extensions.h"
#include "basics/view_extensions/view_extensions.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

namespace {

// The macOS title-2 text style, in points for its 13-point body.
constexpr qreal kTitlePoints = 17;

/// The main area's frame: a panel in the control-background colour, its corners rounded, set
/// inside a border of the window-background colour `borderWidth` wide (half of it around the
/// content, half drawn over the panel's edge).
class FramedPanel : public QWidget
{
public:
    FramedPanel(qreal borderWidth, QWidget *parent)
        : QWidget(parent)
        , m_borderWidth(borderWidth)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), palette().window());
        const qreal inset = m_borderWidth * 0.5;
        // The stroke of radius 0.8 w centred on the edge leaves an inner corner of 0.3 w.
        const qreal radius = m_borderWidth * 0.8 - inset;
        QPainterPath panel;
        panel.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
        painter.fillPath(panel, palette().base());
    }

private:
    qreal m_borderWidth;
};

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
    line->setPalette(palette);
    return line;
}

QCoro::Task<void> runMarkAsRead(std::function<QCoro::Task<void>()> callback)
{
    co_await callback();
}

} // namespace

ChangelogView::ChangelogView(Content content, QWidget *parent)
    : QWidget(parent)
    , m_content(std::move(content))
{
    setFixedSize(contentWidth, contentHeight);
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(makeSidebar(), 0, Qt::AlignVCenter);
    root->addWidget(makeMainArea(), 1);
}

QString ChangelogView::preprocessedMarkdown(const QString &mdContent)
{
    // One-line comments only: "." stops at a line break, and at least one character must sit
    // between the markers.
    return replacing(mdContent, QStringLiteral("<!--.+?-->"), QString());
}

QString ChangelogView::titleText() const
{
    return tr("What's New in %1").arg(m_content.appName);
}

QString ChangelogView::versionText() const
{
    return tr("Version %1").arg(m_content.appVersion);
}

QWidget *ChangelogView::makeSidebar()
{
    auto *sidebar = new QWidget(this);
    sidebar->setFixedWidth(120 + 8);
    auto *layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->addSpacing(55);
    auto *icon = new QLabel(sidebar);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(64, 64);
    icon->setScaledContents(true);
    icon->setPixmap(m_content.appIcon.pixmap(QSize(64, 64)));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    sidebar->setFixedHeight(contentHeight);
    return sidebar;
}

QWidget *ChangelogView::makeMainArea()
{
    const qreal border = m_content.mainAreaBorderWidth;
    auto *area = new FramedPanel(border, this);
    auto *layout = new QVBoxLayout(area);
    const int inset = qRound(border * 0.5);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(0);

    // Header.
    auto *header = new QWidget(area);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(24, 18, 24, 18);
    headerLayout->setSpacing(4);
    auto *titleRow = new QHBoxLayout;
    titleRow->addStretch(1);
    QFont titleFont = font();
    titleFont.setPointSizeF(bodyRelativePoints(kTitlePoints, font()));
    // Beside the title it only decorates: a screen reader passes over it.
    auto *sparkles = new DecorationLabel(Symbol::glyph(QStringLiteral("sparkles")), header);
    QFont sparklesFont = sparkles->font();
    sparklesFont.setPointSizeF(titleFont.pointSizeF());
    // Light, as a symbol is drawn, where the light face has the glyph.
    QFont light = sparklesFont;
    light.setWeight(QFont::Light);
    if (QFontMetrics(light).inFontUcs4(sparkles->text().toUcs4().constFirst()))
        sparklesFont = light;
    sparkles->setFont(sparklesFont);
    QPalette orange = sparkles->palette();
    orange.setColor(QPalette::WindowText, QColor(255, 149, 0));
    sparkles->setPalette(orange);
    titleRow->addWidget(sparkles, 0, Qt::AlignVCenter);
    auto *title = new QLabel(titleText(), header);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    headerLayout->addLayout(titleRow);
    auto *version = new QLabel(versionText(), header);
    version->setObjectName(QStringLiteral("version"));
    version->setTextFormat(Qt::PlainText);
    version->setAlignment(Qt::AlignHCenter);
    QPalette secondary = version->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    version->setPalette(secondary);
    headerLayout->addWidget(version);
    layout->addWidget(header);
    layout->addWidget(divider(area));

    // Body: the changelog, scrolling vertically.
    m_markdown = new MarkdownView(area);
    m_markdown->setFrameShape(QFrame::NoFrame);
    m_markdown->setHorizontalPadding(24);
    m_markdown->setMarkdown(preprocessedMarkdown(m_content.mdContent));
    // The document a screen reader enters is named by the title above it.
    m_markdown->setAccessibleName(titleText());
    auto *body = new QVBoxLayout;
    body->setContentsMargins(4, 8, 4, 8);
    body->addWidget(m_markdown);
    layout->addLayout(body, 1);
    layout->addWidget(divider(area));

    // Bottom bar.
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    if (m_content.releaseNotesLink) {
        // One link: read as a link, one stop both ways.
        auto *link = new LinkLabel(tr("More release notes …"), QString::fromUtf8(m_content.releaseNotesLink->toEncoded()), area);
        link->setObjectName(QStringLiteral("releaseNotesLink"));
        connect(link, &QLabel::linkActivated, this,
            [opening = dependency<OpeningClient>(), url = *m_content.releaseNotesLink] { Opening::open(url, opening); });
        bar->addWidget(link);
    }
    bar->addStretch(1);
    m_markAsRead = new QPushButton(tr("Mark as read"), area);
    m_markAsRead->setDefault(true);
    connect(m_markAsRead, &QPushButton::clicked, this, &ChangelogView::markAsRead);
    bar->addWidget(m_markAsRead);
    layout->addLayout(bar);
    return area;
}

void ChangelogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The button holds the keyboard focus as soon as the window opens.
    if (!m_focusRequested) {
        m_focusRequested = true;
        m_markAsRead->setFocus(Qt::OtherFocusReason);
    }
}

void ChangelogView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
}

void ChangelogView::markAsRead()
{
    if (m_content.onMarkAsRead)
        spawn(runMarkAsRead(m_content.onMarkAsRead), QStringLiteral("ChangelogView.markAsRead"));
    // Dismisses the window that hosts the view.
    window()->close();
}

} // namespace tunestead

#include "moc_changelog_view.cpp"
