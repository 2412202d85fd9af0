// The live wiring of the notification and widget services.

#include "app/channels/listenbrainz/listen_brainz_hosts.h"
#include "app/services/notification_service.h"
#include "app/services/widget_update_service.h"
#include "basics/app_details/app_details.h"
#include "kit/deps/dependency_scope.h"
#include "kit/events/notification_center.h"
#include "kit/settings/application_paths.h"
#include "kit/settings/settings.h"
#include "platform/notifications/freedesktop_notification_center.h"

#include <QDir>
#include <QStandardPaths>

namespace tunestead {

namespace {

// The downloader and the address are by-value parameters, so the coroutine's own frame keeps both
// for as long as the download is suspended, whatever becomes of the lambda that called it.
QCoro::Task<ArtworkImage> downloadVia(std::shared_ptr<const ArtworkDownloader> downloader, QUrl url)
{
    ArtworkImage image = co_await downloader->download(std::move(url));
    co_return image;
}

std::function<QCoro::Task<ArtworkImage>(QUrl)> liveDownloads()
{
    // Made on the first call and shared from then on: both environments below download through
    // this one object. Being static, it needs no capture in the returned lambda.
    static const auto downloader = std::make_shared<const ArtworkDownloader>(std::make_shared<LiveClock>());
    return [](QUrl url) { return downloadVia(downloader, std::move(url)); };
}

} // namespace

NotificationService::Environment NotificationService::Environment::live()
{
    Environment environment;
    environment.activeEnrichmentChannelTypes = dependency<ActiveEnrichmentChannelTypesClientKey>();
    environment.center = std::make_shared<FreedesktopNotificationCenter>(
        FreedesktopNotificationCenter::Options { AppDetails::name(), AppDetails::idString(), AppDetails::idString() });
    environment.persistence = dependency<RecognitionPersistence>();
    environment.openURL = dependency<OpenURLClient>();
    environment.shortcutsRunner = dependency<ShortcutsRunnerClient>();
    environment.downloadArtwork = liveDownloads();
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Qt answers an empty path when it finds no runtime folder; artworkFolder then keeps its
    // default instead of becoming a relative path.
    if (!runtime.isEmpty())
        environment.artworkFolder = QDir(runtime).filePath(AppDetails::idString() + QStringLiteral("-notification-artwork"));
    environment.settings = &Settings::standard();
    // Needs the settings pointer set just above. The text is read once, here, and strict parsing
    // turns a malformed address into an invalid QUrl rather than a repaired one.
    environment.listenBrainzSite
        = QUrl(environment.settings->value(ListenBrainzHosts::siteURL()).trimmed(), QUrl::StrictMode);
    environment.notificationCenter = &NotificationCenter::defaultCenter();
    environment.uuid = UUIDGenerator::live();
    return environment;
}

NotificationService &NotificationService::shared()
{
    // The object is never deleted, so its destructor does not run while the process's statics are
    // torn down.
    static NotificationService *service = new NotificationService(Environment::live());
    return *service;
}

WidgetUpdateService::Environment WidgetUpdateService::Environment::live()
{
    Environment environment;
    environment.persistence = dependency<RecognitionPersistence>();
    environment.downloadArtwork = liveDownloads();
    const QString bundle = AppDetails::idString();
    const QString folder = ApplicationPaths::dataFolder();
    // Without a usable bundle identifier and a data folder the suite stays empty, and writeRecord
    // then logs a warning and stores nothing.
    if (bundle != u"notABundle" && !bundle.isEmpty() && !folder.isEmpty())
        environment.suite = SharedSuite();
    environment.notificationCenter = &NotificationCenter::defaultCenter();
    return environment;
}

WidgetUpdateService &WidgetUpdateService::shared()
{
    // Enrichments posted before the first call go unseen by this instance, since its constructor
    // is what subscribes.
    static WidgetUpdateService *service = new WidgetUpdateService(Environment::live());
    return *service;
}

} // namespace tunestead
