#include "basics/custom_views/gold_symbol_in_laurels.h"

#include "basics/custom_views/symbol.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tunestead {

namespace {

// The three symbols overlap slightly.
constexpr qreal kSpacing = -2;

} // namespace

GoldSymbolInLaurels::GoldSymbolInLaurels(const QString &systemName, const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_systemName(systemName)
    , m_label(label)
{
    setFixedHeight(symbolHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("A compound icon: %1, embedded in laurels").arg(label));

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(0.3 * 255)));
    shadow->setBlurRadius(4);
    shadow->setOffset(1, 1);
    setGraphicsEffect(shadow);
}

QFont GoldSymbolInLaurels::symbolFont() const
{
    // The large-title style has a size of its own, whatever font surrounds the view. Normal
    // weight: the light faces of common fonts lack the laurel glyphs and fall back to tiny ones.
    QFont large = font();
    large.setPixelSize(30);
    return large;
}

QSize GoldSymbolInLaurels::sizeHint() const
{
    const QFontMetricsF metrics(symbolFont());
    const QString text = Symbol::glyph(QStringLiteral("laurel.leading")) + Symbol::glyph(m_systemName)
        + Symbol::glyph(QStringLiteral("laurel.trailing"));
    return QSize(int(metrics.horizontalAdvance(text)) + 8, symbolHeight);
}

void GoldSymbolInLaurels::paintEvent(QPaintEvent *)
{
    const QFont large = symbolFont();
    const QFontMetricsF metrics(large);
    const QStringList parts { Symbol::glyph(QStringLiteral("laurel.leading")), Symbol::glyph(m_systemName),
        Symbol::glyph(QStringLiteral("laurel.trailing")) };
    qreal total = 0;
    for (const QString &part : parts)
        total += metrics.horizontalAdvance(part);
    total += kSpacing * (parts.size() - 1);

    // The symbols are the mask of the gradient: only their shapes take its colours.
    QPainterPath shapes;
    qreal x = (width() - total) / 2;
    const qreal baseline = (symbolHeight + metrics.ascent() - metrics.descent()) / 2;
    for (const QString &part : parts) {
        shapes.addText(QPointF(x, baseline), large, part);
        x += metrics.horizontalAdvance(part) + kSpacing;
    }
    QLinearGradient gold(0, 0, 0, symbolHeight);
    gold.setColorAt(0, QColor(Qt::yellow));
    gold.setColorAt(1, QColor(255, 165, 0));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shapes, gold);
}

} // namespace tunestead

#include "moc_gold_symbol_in_laurels.cpp"
