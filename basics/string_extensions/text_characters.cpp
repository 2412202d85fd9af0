/*
 * Trims spaces and tabs from the ends of a text, going by UTF-16 unit, and counts characters by
 * grapheme cluster.
 */
#include "basics/string_extensions/text_characters.h"

#include <QTextBoundaryFinder>

namespace tunestead {

bool isWhitespaceWithoutNewline(QChar character)
{
    return character == QLatin1Char('\t') || character.category() == QChar::Separator_Space;
}

QString trimmedWhitespaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhitespaceWithoutNewline(text.at(begin)))
        ++begin;
    // Stopping at begin keeps the length at zero, not negative, for all-blank text.
    while (end > begin && isWhitespaceWithoutNewline(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

int graphemeCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), int(text.size()));
    int count = 0;
    // The finder starts at position 0, so each further boundary closes one cluster.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace tunestead
