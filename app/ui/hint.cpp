#include "app/ui/hint.h"

#include "basics/markdown_extras/markdown_view.h"
#include "kit/settings/settings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tunestead {

namespace {

constexpr int kIconSize = 20;
constexpr int kSpacing = 6;
constexpr int kTextPointSize = 12;

/// "info.square.fill": a filled rounded square in the accent colour with a white "i".
class HintIcon : public QWidget
{
public:
    explicit HintIcon(QWidget *parent)
        : QWidget(parent)
    {
        // The tilted square needs a little room around it.
        setFixedSize(kIconSize + 4, kIconSize + 4);
        setAccessibleName(QStringLiteral("info.square.fill"));
        setAccessibleDescription(QStringLiteral("Hint"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(Hint::iconRotation);
        const QRectF square(-kIconSize / 2.0 + 1, -kIconSize / 2.0 + 1, kIconSize - 2, kIconSize - 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawRoundedRect(square, 4, 4);
        painter.setBrush(palette().color(QPalette::HighlightedText));
        painter.drawEllipse(QPointF(0, -4.5), 1.7, 1.7);
        painter.drawRoundedRect(QRectF(-1.5, -1.5, 3, 8), 1, 1);
    }
};

} // namespace

SettingKey<bool> Hint::showHintsKey()
{
    return { QStringLiteral("showHints"), true };
}

Hint::Hint(QString mdString, QWidget *parent)
    : Hint(std::move(mdString), Settings::standard(), parent)
{
}

Hint::Hint(QString mdString, Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_mdString(std::move(mdString))
{
    setObjectName(QStringLiteral("hint"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    layout->addWidget(new HintIcon(this), 0, Qt::AlignTop);

    m_text = new MarkdownView(this);
    MarkdownTheme theme = MarkdownView().theme();
    theme.paragraph.lineSpacing = em(0.1);
    m_text->setTheme(theme);
    m_text->setFitsContent(true);
    m_text->setFrameShape(QFrame::NoFrame);
    QFont font = m_text->font();
    font.setPointSize(kTextPointSize);
    m_text->setFont(font);
    applyColours();
    m_text->setMarkdown(m_mdString);
    layout->addWidget(m_text, 1, Qt::AlignTop);

    apply(settings.value(showHintsKey()));
    settings.observe(showHintsKey(), this, [this](bool shown) { apply(shown); });
}

void Hint::apply(bool shown)
{
    // Hidden explicitly, so a parent that shows its children leaves the hint out, and a layout
    // gives it no space. Shown again only inside a parent: a hint never becomes a window.
    if (!shown) {
        hide();
        m_hiddenBySetting = true;
    } else if (m_hiddenBySetting) {
        m_hiddenBySetting = false;
        if (parentWidget())
            show();
        else
            setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    }
}

void Hint::applyColours()
{
    const QPalette source = palette();
    QPalette palette = source;
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, source.color(QPalette::PlaceholderText));
    palette.setColor(QPalette::Link, source.color(QPalette::Highlight));
    m_text->setPalette(palette);
    m_text->viewport()->setAutoFillBackground(false);
}

void Hint::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange && m_text)
        applyColours();
    QWidget::changeEvent(event);
}

} // namespace tunestead

#include "moc_hint.cpp"
