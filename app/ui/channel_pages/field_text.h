#pragma once

#include <QString>

namespace tunestead {

/// The first `count` user-perceived characters of the text (all of it when it is shorter).
QString firstCharacters(const QString &text, int count);

/// The text without the "/" characters at its end ("https://x.org//" → "https://x.org").
QString withoutTrailingSlashes(const QString &text);

} // namespace tunestead
