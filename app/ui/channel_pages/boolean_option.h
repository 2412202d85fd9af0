#pragma once

#include <QMap>
#include <QString>

namespace tunestead {

/// How an on/off option is read from an instance's configuration, where it is kept as text.
/// Each option has exactly one rule; writing always stores "true" or "false".
enum class BooleanOptionRule
{
    /// On unless the text is exactly "false" (absent counts as on): the scrobbling pages'
    /// "autoPublish" and the Files page's "exportJSONL".
    onUnlessFalse,
    /// Off unless the text is exactly "true": every other option.
    offUnlessTrue,
};

bool readBooleanOption(const QMap<QString, QString> &config, const QString &key, BooleanOptionRule rule);

/// "true" or "false".
QString booleanOptionText(bool value);

/// The text without spaces and tabs at either end; line breaks stay. How fields commit.
QString trimmedSpacesAndTabs(const QString &text);

} // namespace tunestead
