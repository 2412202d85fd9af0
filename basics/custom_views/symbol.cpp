#include "basics/custom_views/symbol.h"

#include <QFontMetrics>
#include <QHash>

namespace tunestead {

QString Symbol::glyph(const QString &systemName)
{
    // Characters that the common desktop fonts carry.
    static const QHash<QString, QString> glyphs {
        { QStringLiteral("sparkles"), QStringLiteral("\u2726") },
        { QStringLiteral("laurel.leading"), QStringLiteral("\u2619") },
        { QStringLiteral("laurel.trailing"), QStringLiteral("\u2767") },
        { QStringLiteral("star.fill"), QStringLiteral("\u2605") },
        { QStringLiteral("star"), QStringLiteral("\u2606") },
        { QStringLiteral("heart.fill"), QStringLiteral("\u2665") },
        { QStringLiteral("heart"), QStringLiteral("\u2661") },
        { QStringLiteral("music.note"), QStringLiteral("\u266A") },
        { QStringLiteral("checkmark"), QStringLiteral("\u2713") },
        { QStringLiteral("xmark"), QStringLiteral("\u2717") },
        { QStringLiteral("crown.fill"), QStringLiteral("\u265B") },
    };
    return glyphs.value(systemName);
}

Symbol::Symbol(const QString &systemName, QWidget *parent)
    : QLabel(parent)
    , m_systemName(systemName)
{
    setTextFormat(Qt::PlainText);
    setText(glyph(systemName));
    // Only the weight is set, so the size still comes from the surroundings. A light face
    // without the glyph would fall back to a tiny one: then the normal weight is kept.
    QFont own = font();
    own.setWeight(QFont::Light);
    const QString drawn = text();
    if (drawn.isEmpty() || QFontMetrics(own).inFontUcs4(drawn.toUcs4().constFirst()))
        setFont(own);
}

} // namespace tunestead

#include "moc_symbol.cpp"
