// The live wiring of the two enrichment services: the catalog, the Deezer client and the
// dependency clients of the application.

#include "app/channels/channel_registry.h"
#include "app/channels/deezer/deezer_api.h"
#include "app/channels/enrichment/enrichment_service.h"
#include "app/channels/enrichment/music_kit_baseline_enrichment_service.h"
#include "app/channels/web_service/enrichment_trigger.h"
#include "app/dependencies/music_kit_authorization_checker.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "kit/deps/dependency_scope.h"
#include "kit/events/notification_center.h"
#include "kit/settings/settings.h"
#include "platform/catalog/music_catalog.h"

namespace tunestead {

namespace {

// A free coroutine rather than a coroutine lambda: its parameters are copied into the coroutine's
// frame, so the client stays alive until the answer is there, even if the closure that started the
// look-up is gone by then.
QCoro::Task<std::optional<DeezerTrackResult>> lookUpOnDeezer(
    std::shared_ptr<const DeezerAPI> api, QString isrc, std::optional<QUuid> trackID, CancellationToken token)
{
    std::optional<DeezerTrackResult> result = co_await api->lookupTrack(std::move(isrc), trackID, std::move(token));
    co_return result;
}

// An empty catalog answer stays empty, so "not found" never turns into a result with blank fields.
// The three catalog look-ups below all end here.
std::optional<MusicKitBaselineResult> baselineOf(const std::optional<CatalogSong> &song)
{
    if (!song)
        return std::nullopt;
    return MusicKitBaselineResult::from(*song);
}

// Owning `catalog` by value keeps it alive across the await; a reference would depend on the
// closure in the environment outliving the request.
QCoro::Task<std::optional<MusicKitBaselineResult>> catalogByID(
    std::shared_ptr<const MusicCatalog> catalog, QString songID, CancellationToken token)
{
    const std::optional<CatalogSong> song = co_await catalog->lookupByAppleMusicID(std::move(songID), std::move(token));
    co_return baselineOf(song);
}

QCoro::Task<std::optional<MusicKitBaselineResult>> catalogByISRC(
    std::shared_ptr<const MusicCatalog> catalog, QString isrc, CancellationToken token)
{
    const std::optional<CatalogSong> song = co_await catalog->lookupByISRC(std::move(isrc), std::move(token));
    co_return baselineOf(song);
}

// Artist comes before title here, in the environment's `searchByText` and in the catalog's
// `search`. Both are plain strings, so a swapped pair would compile and search for the wrong
// thing.
QCoro::Task<std::optional<MusicKitBaselineResult>> catalogSearch(
    std::shared_ptr<const MusicCatalog> catalog, QString artist, QString title, CancellationToken token)
{
    const std::optional<CatalogSong> song
        = co_await catalog->search(std::move(artist), std::move(title), std::move(token));
    co_return baselineOf(song);
}

// Holds its own share of the service while the queueing is awaited; an exception from it reaches
// whoever awaits this task.
QCoro::Task<void> enrichServices(std::shared_ptr<EnrichmentService> service, QUuid trackID)
{
    co_await service->enqueueForEnabledServices(trackID);
}

QCoro::Task<void> enrichAtOnce(std::shared_ptr<EnrichmentService> service, QUuid trackID, ChannelType type)
{
    co_await service->enrichImmediately(trackID, type);
}

} // namespace

// The returned closure owns a share of the service, so the service lives at least as long as any
// copy of the trigger.
EnrichmentTrigger EnrichmentService::enrichmentTrigger(std::shared_ptr<EnrichmentService> service)
{
    return { .enrichImmediately
        = [service](QUuid trackID, ChannelType type) { return enrichAtOnce(service, trackID, type); } };
}

// Reads the container when it is called, so the dependencies must be in place by then. The Deezer
// look-up is passed in because its client is built by the caller.
EnrichmentService::Environment EnrichmentService::Environment::live(DeezerLookup deezer)
{
    const ChannelRegistry registry = dependency<ChannelRegistry>();
    const EnrichmentLookups lookups(EnrichmentLookups::Clients::fromDependencies(std::move(deezer)));
    Environment environment;
    environment.persistence = dependency<ServiceEnrichmentPersistence>();
    environment.isEnabled = registry.isEnabled;
    environment.isConfigured = registry.isConfigured;
    // Capturing `lookups` by value is cheap: a copy shares the same constant set of clients, so
    // copies of this closure do not multiply them.
    environment.queryService = [lookups](ChannelType type, Track track, CancellationToken token) {
        return lookups.queryService(type, std::move(track), std::move(token));
    };
    environment.clock = std::make_shared<LiveClock>();
    environment.timeoutClock = std::make_shared<LiveClock>();
    // Stored as an address without ownership, so the default centre has to outlive each service
    // that uses this environment.
    environment.notificationCenter = &NotificationCenter::defaultCenter();
    environment.errorHandler = std::make_shared<SentryReporter>();
    return environment;
}

// Built on the first call and kept until the program ends; the language makes this first
// construction happen once, even with several threads calling.
std::shared_ptr<EnrichmentService> EnrichmentService::shared()
{
    static const std::shared_ptr<EnrichmentService> service = [] {
        const auto clock = std::make_shared<LiveClock>();
        // The base URL is read at this point only, so a later change of the setting does not reach
        // this client. Requests get 20 seconds, and the policy is given 408 and four 5xx codes,
        // not 429.
        const auto api = std::make_shared<const DeezerAPI>(makeHTTPSession(std::chrono::seconds(20), *clock),
            Settings::standard().value(DeezerAPI::baseURLSetting()),
            JitteredRetryPolicy::background({ 408, 500, 502, 503, 504 }), clock);
        DeezerLookup deezer = [api](QString isrc, std::optional<QUuid> trackID, CancellationToken token) {
            return lookUpOnDeezer(api, std::move(isrc), trackID, std::move(token));
        };
        return std::make_shared<EnrichmentService>(Environment::live(std::move(deezer)));
    }();
    return service;
}

MusicKitBaselineEnrichmentService::Environment MusicKitBaselineEnrichmentService::Environment::live()
{
    const auto clock = std::make_shared<LiveClock>();
    const auto catalog = std::make_shared<const MusicCatalog>(MusicCatalog::liveOptions(Settings::standard(), clock));
    const MusicKitAuthorizationChecker authorization = dependency<MusicKitAuthorizationCheckerKey>();
    // Fetching the shared service here completes it before the baseline service's static object,
    // and statics are destroyed in reverse order, so the baseline service goes first.
    const std::shared_ptr<EnrichmentService> enrichment = EnrichmentService::shared();

    Environment environment;
    environment.lookupByAppleMusicID = [catalog](QString id, CancellationToken token) {
        return catalogByID(catalog, std::move(id), std::move(token));
    };
    environment.lookupByISRC = [catalog](QString isrc, CancellationToken token) {
        return catalogByISRC(catalog, std::move(isrc), std::move(token));
    };
    environment.searchByText = [catalog](QString artist, QString title, CancellationToken token) {
        return catalogSearch(catalog, std::move(artist), std::move(title), std::move(token));
    };
    // Asks for the status on each call instead of keeping the first answer, so a permission given
    // or withdrawn while the program runs is noticed.
    environment.isAuthorized
        = [authorization] { return authorization.currentStatus() == MusicKitAuthorizationStatus::authorized; };
    environment.persistence = dependency<MusicKitBaselinePersistence>();
    // The link between the two services: calling it hands the track to the enrichment service's
    // queue for enabled services.
    environment.enrichmentCallback = [enrichment](QUuid trackID) { return enrichServices(enrichment, trackID); };
    environment.clock = clock;
    environment.errorHandler = std::make_shared<SentryReporter>();
    return environment;
}

std::shared_ptr<MusicKitBaselineEnrichmentService> MusicKitBaselineEnrichmentService::shared()
{
    static const std::shared_ptr<MusicKitBaselineEnrichmentService> service
        = std::make_shared<MusicKitBaselineEnrichmentService>(Environment::live());
    return service;
}

} // namespace tunestead
