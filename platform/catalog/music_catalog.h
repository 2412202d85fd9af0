#pragma once

#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "platform/catalog/catalog_song.h"
#include "platform/catalog/itunes_catalog.h"
#include "platform/catalog/musicbrainz_catalog.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tunestead {

class Settings;

/// The online music catalog of the desktop: look-up by Apple Music identifier and search through
/// the iTunes Search API, look-up by ISRC through MusicBrainz. Whether it may be asked at all is
/// the user's catalog consent, which callers check.
class MusicCatalog
{
public:
    struct Options
    {
        QString iTunesBaseURL;
        QString musicBrainzBaseURL;
        /// Sent to MusicBrainz.
        QString userAgent;
        /// Request time-outs, retry waits and the MusicBrainz spacing; kept alive by the catalog.
        std::shared_ptr<Clock> clock;
        Duration requestTimeout = std::chrono::seconds(20);
    };

    /// The search asks for this many songs and takes the first.
    static constexpr int searchLimit = 1;

    explicit MusicCatalog(Options options);

    /// The hosts and the contact address from `settings`, the application's name and version.
    static Options liveOptions(const Settings &settings, std::shared_ptr<Clock> clock);

    QCoro::Task<std::optional<CatalogSong>> lookupByAppleMusicID(QString songID, CancellationToken token = {}) const;
    QCoro::Task<std::optional<CatalogSong>> lookupByISRC(QString isrc, CancellationToken token = {}) const;
    /// The term is the artist, one blank and the title.
    QCoro::Task<std::optional<CatalogSong>> search(QString artist, QString title, CancellationToken token = {}) const;

    const ITunesCatalog &iTunes() const { return m_iTunes; }
    const MusicBrainzCatalog &musicBrainz() const { return m_musicBrainz; }

private:
    std::shared_ptr<Clock> m_clock;
    ITunesCatalog m_iTunes;
    MusicBrainzCatalog m_musicBrainz;
};

} // namespace tunestead
