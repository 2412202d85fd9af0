#pragma once

#include "app/channels/enrichment/music_kit_baseline_result.h"

#include <QString>
#include <QStringList>

namespace tunestead {

/// Whether a catalog hit is the track that was looked up. A search, or an identifier a
/// recognition service got wrong, can bring back another song; storing its album and date
/// would corrupt the track.
namespace CatalogMatch {

/// Lower case, diacritics removed, typographic apostrophes and quotes made plain, bracketed
/// suffixes ("(Remastered 2011)", "[Live]", "(feat. X)") dropped, blanks collapsed.
QString normalized(const QString &text);

/// The titles are equal after normalising, and the track's artist equals the hit's artist text
/// or one of its listed artists after normalising.
bool matches(const QString &trackTitle, const QString &trackArtist, const MusicKitBaselineResult &hit);
/// The same test for a hit of another catalog: its title and its artists' names.
bool matches(
    const QString &trackTitle, const QString &trackArtist, const QString &hitTitle, const QStringList &hitArtists);

} // namespace CatalogMatch

} // namespace tunestead
