/*
 * Routes song look-ups to the two online catalogs and waits for their answers: Apple Music
 * identifiers and free text go to iTunes, ISRCs to MusicBrainz. Each catalog gets an HTTP session
 * of its own, while both share one clock and the same retry settings. The caller's cancellation
 * token is handed down, and nothing here catches, so errors pass through the co_await.
 */
#include "platform/catalog/music_catalog.h"

#include "kit/http/jittered_retry_policy.h"
#include "kit/settings/settings.h"
#include "platform/catalog/catalog_hosts.h"

namespace tunestead {

namespace {

JitteredRetryPolicy catalogRetryPolicy()
{
    return JitteredRetryPolicy::background({ 408, 500, 502, 503, 504 });
}

} // namespace

// Members initialise in the order the class declares them, so m_clock is set before the sessions
// dereference it. The clock in the options must not be null.
MusicCatalog::MusicCatalog(Options options)
    : m_clock(options.clock)
    , m_iTunes(makeHTTPSession(options.requestTimeout, *m_clock), options.iTunesBaseURL, catalogRetryPolicy())
    , m_musicBrainz(makeHTTPSession(options.requestTimeout, *m_clock), options.musicBrainzBaseURL, options.userAgent,
          m_clock, catalogRetryPolicy())
{
}

MusicCatalog::Options MusicCatalog::liveOptions(const Settings &settings, std::shared_ptr<Clock> clock)
{
    // The request time-out is not read from the settings and keeps its default of 20 seconds.
    Options options;
    options.iTunesBaseURL = settings.value(CatalogHosts::iTunesBaseURL());
    options.musicBrainzBaseURL = settings.value(CatalogHosts::musicBrainzBaseURL());
    options.userAgent = MusicBrainzCatalog::userAgent(QStringLiteral(TUNESTEAD_APP_NAME),
        QStringLiteral(TUNESTEAD_VERSION), settings.value(CatalogHosts::musicBrainzContactURL()));
    options.clock = std::move(clock);
    return options;
}

QCoro::Task<std::optional<CatalogSong>> MusicCatalog::lookupByAppleMusicID(QString songID, CancellationToken token) const
{
    std::optional<CatalogSong> song = co_await m_iTunes.lookup(songID, token);
    co_return song;
}

QCoro::Task<std::optional<CatalogSong>> MusicCatalog::lookupByISRC(QString isrc, CancellationToken token) const
{
    std::optional<CatalogSong> song = co_await m_musicBrainz.lookupByISRC(isrc, token);
    co_return song;
}

QCoro::Task<std::optional<CatalogSong>> MusicCatalog::search(QString artist, QString title, CancellationToken token) const
{
    const QString term = artist + u' ' + title;
    std::optional<CatalogSong> song = co_await m_iTunes.search(term, searchLimit, token);
    co_return song;
}

} // namespace tunestead
