/*
 * Reads the raw texts of enumerations as numbers, with 0 for text that is not one, and names
 * intent files that come without a name.
 */
#include "basics/app_intents_helpers/app_intents_helpers.h"

#include <QRegularExpression>

namespace tunestead {

double doubleValueOf(const QString &text)
{
    // QString::toDouble() skips surrounding whitespace; the whole text has to be the number.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return 0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0;
}

qint64 intValueOf(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch())
        return 0;
    bool ok = false;
    // The pattern sets no limit on length: 9223372036854775808 matches but is one past the 64-bit
    // maximum, so ok becomes false and the result is 0.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

QString defaultIntentFileName()
{
    return QStringLiteral("intent-data");
}

} // namespace tunestead
