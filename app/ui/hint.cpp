#include "app/ui/hint.h"

#include "basics/markdown_extras/markdown_view.h"
#include "basics/view_extensions/view_extensions.h"
#include "kit/settings/settings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tunestead {

namespace {

// In points for a 13-point body text; scaled to the hint's own.
constexpr double kIconPoints = 20;
constexpr double kSpacingPoints = 6;
constexpr double kTextPoints = 12;
// The icon is drawn in a square of this many units, scaled to its size.
constexpr double kIconUnits = 20;

int hintPixels(double points, const QWidget *widget)
{
    return qRound(points * widget->logicalDpiY() / 72.0);
}

/// "info.square.fill": a filled rounded square in the accent colour with a white "i". Decorative:
/// unnamed, so a screen reader passes over it to the hint's text.
class HintIcon : public QWidget
{
public:
    explicit HintIcon(QWidget *parent)
        : QWidget(parent)
    {
        applySize();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange)
            applySize();
        QWidget::changeEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(Hint::iconRotation);
        painter.scale(m_side / kIconUnits, m_side / kIconUnits);
        const QRectF square(-kIconUnits / 2 + 1, -kIconUnits / 2 + 1, kIconUnits - 2, kIconUnits - 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawRoundedRect(square, 4, 4);
        painter.setBrush(palette().color(QPalette::HighlightedText));
        painter.drawEllipse(QPointF(0, -4.5), 1.7, 1.7);
        painter.drawRoundedRect(QRectF(-1.5, -1.5, 3, 8), 1, 1);
    }

private:
    void applySize()
    {
        m_side = hintPixels(bodyRelativePoints(kIconPoints, font()), this);
        // The tilted square needs a little room around it.
        const int room = qRound(m_side * 0.2);
        setFixedSize(m_side + room, m_side + room);
        update();
    }

    int m_side = 0;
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
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(new HintIcon(this), 0, Qt::AlignTop);

    m_text = new MarkdownView(this);
    MarkdownTheme theme = MarkdownView().theme();
    theme.paragraph.lineSpacing = em(0.1);
    m_text->setTheme(theme);
    m_text->setFitsContent(true);
    m_text->setFrameShape(QFrame::NoFrame);
    applySizes();
    applyColours();
    m_text->setMarkdown(m_mdString);
    m_layout->addWidget(m_text, 1, Qt::AlignTop);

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

void Hint::applySizes()
{
    QFont text = font();
    text.setPointSizeF(bodyRelativePoints(kTextPoints, font()));
    m_text->setFont(text);
    m_layout->setSpacing(hintPixels(bodyRelativePoints(kSpacingPoints, font()), this));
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
    if (event->type() == QEvent::FontChange && m_text)
        applySizes();
    QWidget::changeEvent(event);
}

} // namespace tunestead

#include "moc_hint.cpp"
