/*
 * Reads and writes yes-or-no options kept as text, and trims typed text.
 */
#include "app/ui/channel_pages/boolean_option.h"

namespace tunestead {

bool readBooleanOption(const QMap<QString, QString> &config, const QString &key, BooleanOptionRule rule)
{
    const auto entry = config.constFind(key);
    switch (rule) {
    // A missing entry is on here and off under the other rule; `False` is on too, since case
    // counts.
    case BooleanOptionRule::onUnlessFalse:
        return entry == config.constEnd() || *entry != QLatin1String("false");
    case BooleanOptionRule::offUnlessTrue:
        return entry != config.constEnd() && *entry == QLatin1String("true");
    }
    return false;
}

QString booleanOptionText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Unlike `QString::trimmed`, this keeps line breaks at the ends; blank text gives an empty string.
QString trimmedSpacesAndTabs(const QString &text)
{
    const auto isSpaceOrTab = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text.at(start)))
        ++start;
    while (end > start && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace tunestead
