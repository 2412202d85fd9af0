/*
 * Cuts text at its end: by count at grapheme boundaries, or by its trailing slashes.
 */
#include "app/ui/channel_pages/field_text.h"

#include <QTextBoundaryFinder>

namespace tunestead {

QString firstCharacters(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return text.left(finder.position());
    }
    return text;
}

QString withoutTrailingSlashes(const QString &text)
{
    qsizetype end = text.size();
    // Testing end first keeps at() in range; "//" becomes an empty string.
    while (end > 0 && text.at(end - 1) == u'/')
        --end;
    return text.left(end);
}

} // namespace tunestead
