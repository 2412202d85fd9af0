#pragma once

#include <QString>
#include <QStringView>

namespace tunestead {

/// Whitespace without line breaks: Unicode space separators (category Zs) and the tab.
bool isWhitespaceWithoutNewline(QChar character);

/// The text without spaces and tabs (any space separator) at either end; line breaks stay.
QString trimmedWhitespaces(const QString &text);

/// The number of user-perceived characters (grapheme clusters): an emoji with modifiers is one.
int graphemeCount(QStringView text);

} // namespace tunestead
