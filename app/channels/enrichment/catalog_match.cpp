/*
 * Decides whether a catalog hit is the same song as a track. Both sides are first reduced to a
 * plain form without trailing bracketed groups, accents, typographic quotes and dashes, case
 * differences or surplus blanks, and are then compared for equality. The titles must agree, and
 * the track's artist must equal at least one of the hit's artists. An empty title or artist on the
 * track's side matches nothing.
 */
#include "app/channels/enrichment/catalog_match.h"

namespace tunestead::CatalogMatch {

namespace {

bool isOpening(QChar c)
{
    return c == u'(' || c == u'[' || c == u'{';
}

QChar closingOf(QChar c)
{
    return c == u'(' ? u')' : (c == u'[' ? u']' : u'}');
}

/// Drops bracketed groups at the end ("Song (Live) [Remastered]"), but never the whole text.
QString withoutBracketedSuffixes(QString text)
{
    for (;;) {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty())
            return trimmed;
        const QChar last = trimmed.back();
        if (last != u')' && last != u']' && last != u'}')
            return trimmed;
        int depth = 0;
        qsizetype opening = -1;
        // Scans backwards and counts nested brackets of the same kind, so "Song (Live (2001))" is
        // cut before "(Live" and not before "(2001))".
        for (qsizetype i = trimmed.size() - 1; i >= 0; --i) {
            const QChar c = trimmed.at(i);
            if (c == last)
                ++depth;
            else if (isOpening(c) && closingOf(c) == last && --depth == 0) {
                opening = i;
                break;
            }
        }
        // Covers two cases: -1, where the closing bracket has no partner, and 0, where the group
        // is the whole text.
        if (opening <= 0)
            return trimmed;
        text = trimmed.left(opening);
    }
}

} // namespace

QString normalized(const QString &text)
{
    // The decomposition splits "é" into "e" and a combining accent, which the loop below then
    // drops.
    const QString decomposed = withoutBracketedSuffixes(text).normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        switch (c.unicode()) {
        case 0x2018:
        case 0x2019:
        case 0x02BC:
        case 0x0060:
        case 0x00B4:
            folded += u'\'';
            continue;
        case 0x201C:
        case 0x201D:
            folded += u'"';
            continue;
        case 0x2010:
        case 0x2011:
        case 0x2012:
        case 0x2013:
        case 0x2014:
            folded += u'-';
            continue;
        default:
            break;
        }
        folded += c;
    }
    return folded.toCaseFolded().simplified();
}

bool matches(
    const QString &trackTitle, const QString &trackArtist, const QString &hitTitle, const QStringList &hitArtists)
{
    const QString title = normalized(trackTitle);
    if (title.isEmpty() || title != normalized(hitTitle))
        return false;
    const QString artist = normalized(trackArtist);
    if (artist.isEmpty())
        return false;
    for (const QString &name : hitArtists) {
        if (artist == normalized(name))
            return true;
    }
    return false;
}

bool matches(const QString &trackTitle, const QString &trackArtist, const MusicKitBaselineResult &hit)
{
    // The artist name may join several artists in one string, so the names listed singly are
    // candidates too.
    QStringList artists { hit.artistName };
    for (const MusicKitBaselineResult::ArtistInfo &info : hit.artists)
        artists.append(info.name);
    return matches(trackTitle, trackArtist, hit.title, artists);
}

} // namespace tunestead::CatalogMatch
