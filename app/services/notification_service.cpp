/*
 * Tells the user about recognised tracks on the desktop and acts on clicks. A recognition puts the
 * track's ID into m_freshTrackIDs, and the enrichment of that track takes it out again and leads
 * to the notification. The track's UUID serves as the notification's identifier, which lets a
 * click find the track again and also names the cover file. Coroutines that need the service after
 * an await hold a QPointer and stop if it has gone meanwhile.
 */
#include "app/services/notification_service.h"

#include "app/channels/exportable_track.h"
#include "app/channels/shortcuts/shortcuts_channel.h"
#include "app/channels/listenbrainz/listen_brainz_hosts.h"
#include "app/persistence/database/channel_type.h"
#include "basics/diagnosing/log_line.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/async/error_description.h"
#include "kit/async/spawn.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcNotificationService, TUNESTEAD_BUNDLE_ID ".NotificationService", QtInfoMsg)

// Each line names the service in front, as the lines of the other platform's build did.
#define NOTIFICATION_LOG(operation, text)                                                                              \
    writeLogLine(lcNotificationService, LogLevel::error, LogMark::none, QStringLiteral("NotificationService: ") + (text), \
        QStringLiteral(__FILE__), operation, __LINE__)

std::optional<QUuid> uuidOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QUuid>())
        return value.toUuid();
    // Text that does not parse yields a null UUID, which is turned into "no value" here so that
    // callers need a single check.
    if (value.typeId() == QMetaType::QString) {
        const QUuid parsed = QUuid::fromString(value.toString());
        if (!parsed.isNull())
            return parsed;
    }
    return std::nullopt;
}

/// Only plain web pages are opened from a notification.
bool isWebPage(const QUrl &url)
{
    // A file URL fails on its scheme, and an http URL without a host fails on the last condition.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// Callers pass a missing enrichment on as an empty value, and openTrackURL() turns that into a
// message for the user.
std::optional<QUrl> enrichmentURL(const TrackWithEnrichments &track, ChannelType type)
{
    const auto found = track.enrichments.constFind(type);
    if (found == track.enrichments.constEnd())
        return std::nullopt;
    return found->url;
}

} // namespace

SettingKey<bool> NotificationService::showTrackNotifications()
{
    return { QStringLiteral("showTrackNotifications"), true };
}

// Holds the raw value of a ChannelType. Unset, or a text that names no type, means that a click on
// a track does nothing.
SettingKey<std::optional<QString>> NotificationService::notificationClickAction()
{
    return { QStringLiteral("notificationClickAction"), std::nullopt };
}

// Read when the click action is the shortcuts type; the empty default leads to the "Workflow Not
// Configured" message.
SettingKey<QString> NotificationService::notificationClickWorkflow()
{
    return { QStringLiteral("notificationClickWorkflow"), QString() };
}

NotificationService::NotificationService(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    // Covers of an earlier run belong to notifications that are gone.
    removeAllArtwork();

    UserNotificationCenter *center = m_environment.center.get();
    connect(center, &UserNotificationCenter::defaultActionInvoked, this,
        [this](const QString &identifier, const QVariantMap &userInfo) {
            const QVariant url = userInfo.value(QStringLiteral("url"));
            // A value that is not text counts as no URL, so the click falls back to the track
            // behind the identifier.
            const std::optional<QString> text
                = url.typeId() == QMetaType::QString ? std::optional<QString>(url.toString()) : std::nullopt;
            spawn(handleNotificationClick(identifier, text), QStringLiteral("NotificationService.handleNotificationClick"));
        });
    // The cover file is needed as long as its notification exists, so it is deleted along with it.
    connect(center, &UserNotificationCenter::notificationRemoved, this,
        [this](const QString &identifier) { removeArtwork(identifier); });

    // Without a notification centre neither observer is set up and no track gets announced, while
    // posting messages and handling clicks still work.
    if (NotificationCenter *notifications = m_environment.notificationCenter) {
        // The two notifications carry the track's ID in different places: this one as its object,
        // the recognition in its user info.
        notifications->addObserver(NotificationName::trackEnriched(), this, [this](const Notification &notification) {
            if (const auto trackID = uuidOf(notification.object))
                spawn(handleTrackEnriched(*trackID), QStringLiteral("NotificationService.handleTrackEnriched"));
        });
        notifications->addObserver(NotificationName::trackRecognized(), this, [this](const Notification &notification) {
            // A newer recognition makes an older track stale, even while it is still enriched.
            if (const auto trackID = uuidOf(notification.userInfo.value(NotificationUserInfoKey::trackID())))
                m_freshTrackIDs = { *trackID };
        });
    }
}

NotificationService::~NotificationService() = default;

QCoro::Task<void> NotificationService::handleTrackEnriched(QUuid trackID)
{
    const QPointer<NotificationService> guard(this);
    // Removing the ID here makes a second enrichment of the same track silent. It happens before
    // the setting is read, so a track that arrives while notifications are off is used up too and
    // is not announced later.
    if (!m_freshTrackIDs.remove(trackID))
        co_return;
    if (!m_environment.settings->value(showTrackNotifications()))
        co_return;

    std::optional<TrackWithEnrichments> track;
    try {
        track = co_await m_environment.persistence.fetchTrackWithEnrichments(trackID);
    } catch (const std::exception &error) {
        NOTIFICATION_LOG("handleTrackEnriched(trackID:)", QStringLiteral("Failed to fetch track for notification: ") + describe(error));
        co_return;
    }
    // An empty track means the store no longer has it, so there is nothing to announce.
    if (!guard || !track)
        co_return;

    // Gives "Artist · 1999" when a release year is known and the artist alone otherwise.
    QString body = track->track.artist;
    if (const std::optional<int> year = track->releaseYear())
        body += QStringLiteral(" \u00B7 ") + QString::number(*year);
    // handleNotificationClick() parses this text back into the track's UUID, so it must stay a
    // plain UUID.
    const std::optional<QString> identifier = uuidString(trackID);
    co_await postTrackNotification(track->track.title, body, track->track.artworkURL, identifier);
}

QCoro::Task<void> NotificationService::post(UserNotificationRequest request)
{
    // The coroutine's own reference keeps the centre alive during the await, even if the service
    // is destroyed. No member is used after that point, so no guard is needed.
    const std::shared_ptr<UserNotificationCenter> center = m_environment.center;
    std::exception_ptr failure;
    try {
        co_await center->add(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure ends here in the log; callers cannot tell from the finished task whether the
    // notification was shown.
    if (failure)
        NOTIFICATION_LOG("post(_:)", QStringLiteral("Failed to post notification: ") + describe(failure));
}

QCoro::Task<void> NotificationService::postNotification(
    QString title, QString body, std::optional<QString> identifier, QVariantMap userInfo)
{
    UserNotificationRequest request;
    // A fresh identifier keeps messages from replacing one another or a track's notification.
    request.identifier = identifier ? *identifier : uuidString(m_environment.uuid());
    request.title = std::move(title);
    request.body = std::move(body);
    const QVariant url = userInfo.value(QStringLiteral("url"));
    // Same strict parsing and same test as in handleNotificationClick(), so a notification offers
    // a click just for a URL the handler would open.
    request.opensOnClick
        = url.typeId() == QMetaType::QString && isWebPage(QUrl(url.toString(), QUrl::StrictMode));
    // Comes after the URL has been read, because the map is moved away here.
    if (!userInfo.isEmpty())
        request.userInfo = std::move(userInfo);
    co_await post(std::move(request));
}

QCoro::Task<void> NotificationService::postTrackNotification(
    QString title, QString body, std::optional<QUrl> artworkURL, std::optional<QString> identifier)
{
    const QPointer<NotificationService> guard(this);
    UserNotificationRequest request;
    request.identifier = identifier ? *identifier : uuidString(m_environment.uuid());
    request.title = std::move(title);
    request.body = std::move(body);
    // Taken from the setting before the cover is downloaded; a change during the download does not
    // affect this notification.
    request.opensOnClick = clickActsOnTracks();
    if (artworkURL) {
        const std::optional<QString> picture = co_await createArtworkAttachment(*artworkURL, request.identifier);
        if (!guard)
            co_return;
        // Stays empty when the cover could not be fetched or saved, and the notification is then
        // posted without a picture.
        request.imagePath = picture;
    }
    co_await post(request);
}

QString NotificationService::artworkPath(const QString &identifier, const QByteArray &format) const
{
    // The identifier names a file: only a UUID-like text may, so it can never leave the folder.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    static const QRegularExpression safeFormat(QStringLiteral("^[a-z0-9]{1,8}$"));
    // Lowercased before the check, so "PNG" passes: identifier "ab-1" gives "ab-1.png" inside the
    // folder. An empty result means that the identifier or the format was refused.
    const QString extension = QString::fromLatin1(format).toLower();
    if (!safe.match(identifier).hasMatch() || !safeFormat.match(extension).hasMatch())
        return {};
    return QDir(m_environment.artworkFolder).filePath(identifier + u'.' + extension);
}

bool NotificationService::ensureArtworkFolder() const
{
    const QString folder = m_environment.artworkFolder;
    if (folder.isEmpty())
        return false;
    // The link is tested before exists(), which follows links and would answer for the target.
    const QFileInfo info(folder);
    if (info.isSymLink())
        return false;
    if (!info.exists() && !QDir().mkpath(folder))
        return false;
    // Applied on every call, so a folder that already existed is narrowed to its owner too. If the
    // permissions cannot be set, the result is false and no picture is written.
    return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QCoro::Task<std::optional<QString>> NotificationService::createArtworkAttachment(QUrl url, QString identifier)
{
    const QPointer<NotificationService> guard(this);
    // A copy of the function, so the callable outlives the service while the download is running.
    const auto download = m_environment.downloadArtwork;
    std::optional<ArtworkImage> image;
    std::exception_ptr failure;
    try {
        image = co_await download(url);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        NOTIFICATION_LOG("createArtworkAttachment(from:identifier:)", QStringLiteral("Failed to create attachment: ") + describe(failure));
        co_return std::nullopt;
    }
    if (!guard)
        co_return std::nullopt;

    // A later picture of the same notification replaces the earlier one, whatever its format.
    removeArtwork(identifier);
    // The older cover has been removed by now, so if a step below fails the identifier is left
    // without a file and not with an outdated one.
    const QString path = artworkPath(identifier, image->format);
    if (path.isEmpty() || !ensureArtworkFolder()) {
        NOTIFICATION_LOG("createArtworkAttachment(from:identifier:)", QStringLiteral("Failed to create attachment: no private folder for pictures"));
        co_return std::nullopt;
    }
    QFile file(path);
    // A short write counts as a failure as well, since a truncated picture would otherwise be
    // attached.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image->data) != image->data.size()) {
        // The error text is read before remove(), which can change the file's error state.
        NOTIFICATION_LOG("createArtworkAttachment(from:identifier:)", QStringLiteral("Failed to create attachment: ") + file.errorString());
        file.remove();
        co_return std::nullopt;
    }
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    co_return path;
}

void NotificationService::removeArtwork(const QString &identifier)
{
    // The identifier goes into a wildcard pattern below, where a "*" would match other
    // notifications' covers. artworkPath() does the check; "image" is a format that always passes,
    // so the identifier decides.
    if (artworkPath(identifier, "image").isEmpty() || QFileInfo(m_environment.artworkFolder).isSymLink())
        return;
    QDir folder(m_environment.artworkFolder);
    // Matches any extension, because the earlier cover may have had another format than the new
    // one.
    for (const QString &name : folder.entryList({ identifier + QStringLiteral(".*") }, QDir::Files))
        folder.remove(name);
}

void NotificationService::removeAllArtwork()
{
    // QDir takes an empty path for the current directory, so without the first check the loop
    // below would delete files there.
    if (m_environment.artworkFolder.isEmpty() || QFileInfo(m_environment.artworkFolder).isSymLink())
        return;
    QDir folder(m_environment.artworkFolder);
    // Deletes every plain file whatever its name, so the folder must not be shared with anything
    // else. Subfolders are left alone.
    for (const QString &name : folder.entryList(QDir::Files))
        folder.remove(name);
}

bool NotificationService::clickActsOnTracks() const
{
    const std::optional<QString> action = m_environment.settings->value(notificationClickAction());
    const std::optional<ChannelType> type = action ? fromRawValue<ChannelType>(*action) : std::nullopt;
    if (!type)
        return false;
    // Must agree with the switch in handleNotificationClick(): a type moved to one side here needs
    // the same move there, or notifications offer clicks that do nothing.
    switch (*type) {
    case ChannelType::lastfm:
    case ChannelType::deezer:
    case ChannelType::spotify:
    case ChannelType::listenbrainz:
    case ChannelType::appleMusic:
    case ChannelType::shortcuts:
        return true;
    case ChannelType::lbCompatible:
    case ChannelType::files:
    case ChannelType::activitypub:
    case ChannelType::rocksky:
    case ChannelType::customRocksky:
    case ChannelType::bluesky:
    case ChannelType::maloja:
        break;
    }
    return false;
}

QCoro::Task<void> NotificationService::handleNotificationClick(QString identifier, std::optional<QString> url)
{
    const QPointer<NotificationService> guard(this);
    // A web page in the user info wins over the identifier. Any other URL is not opened, and the
    // click goes on to the track lookup.
    if (url) {
        const QUrl target(*url, QUrl::StrictMode);
        if (isWebPage(target)) {
            m_environment.openURL.open(target);
            co_return;
        }
    }
    const QUuid trackID = QUuid::fromString(identifier);
    if (trackID.isNull())
        co_return;
    const std::optional<QString> action = m_environment.settings->value(notificationClickAction());
    if (!action)
        co_return;
    const std::optional<ChannelType> type = fromRawValue<ChannelType>(*action);
    if (!type)
        co_return;

    std::optional<TrackWithEnrichments> track;
    try {
        track = co_await m_environment.persistence.fetchTrackWithEnrichments(trackID);
    } catch (...) {
        // A click whose track cannot be read ends quietly, without a log line or a message.
        co_return;
    }
    if (!guard || !track)
        co_return;

    const QString serviceName = displayName(*type);
    switch (*type) {
    case ChannelType::lastfm:
    case ChannelType::deezer:
    case ChannelType::spotify: {
        const std::optional<QUrl> trackURL = enrichmentURL(*track, *type);
        co_await openTrackURL(trackURL, serviceName);
        break;
    }
    case ChannelType::listenbrainz: {
        // Built from the track's recording and the configured site, not taken from a stored
        // enrichment like the cases above.
        const std::optional<QUrl> trackURL = track->listenBrainzRecordingURL(m_environment.listenBrainzSite);
        co_await openTrackURL(trackURL, serviceName);
        break;
    }
    case ChannelType::appleMusic: {
        const std::optional<QUrl> trackURL = track->track.appleMusicURL;
        co_await openTrackURL(trackURL, serviceName);
        break;
    }
    case ChannelType::shortcuts:
        co_await runClickWorkflow(*track);
        break;
    // Reached when the setting names one of these types: the track has been fetched, but there is
    // nothing to open.
    case ChannelType::lbCompatible:
    case ChannelType::files:
    case ChannelType::activitypub:
    case ChannelType::rocksky:
    case ChannelType::customRocksky:
    case ChannelType::bluesky:
    case ChannelType::maloja:
        break;
    }
}

QCoro::Task<void> NotificationService::openTrackURL(std::optional<QUrl> url, QString serviceName)
{
    // A missing URL and one that is no web page end the same way: the user gets a message and
    // nothing is opened.
    if (!url || !isWebPage(*url)) {
        const QString title = QStringLiteral("Cannot Open Track");
        const QString body = QStringLiteral("Track URL for ") + serviceName + QStringLiteral(" not available");
        co_await postNotification(title, body);
        co_return;
    }
    m_environment.openURL.open(*url);
}

QCoro::Task<void> NotificationService::runClickWorkflow(TrackWithEnrichments track)
{
    const QPointer<NotificationService> guard(this);
    const QString workflow = m_environment.settings->value(notificationClickWorkflow());
    if (!isPresent(workflow)) {
        const QString title = QStringLiteral("Workflow Not Configured");
        const QString body = QStringLiteral("Select a workflow in Settings > General");
        co_await postNotification(title, body);
        co_return;
    }
    // Captures its own copy of the track, so the export does not depend on this coroutine's
    // parameter.
    const auto record = [track](const QList<ChannelType> &types) { return ExportableTrack::from(track, types); };
    QCoro::Task<WorkflowRunOutcome> running = ShortcutsChannel::runSettled(
        m_environment.shortcutsRunner, m_environment.activeEnrichmentChannelTypes, workflow, record);
    const WorkflowRunOutcome outcome = co_await std::move(running);
    const std::exception_ptr failure = outcome.failure;
    // A successful run stays silent. When the service has gone there is nobody left to post the
    // message.
    if (!failure || !guard)
        co_return;
    // A missing workflow is told by its name, so the user can correct the setting; other failures
    // show their own description.
    const QString title = outcome.notFound ? QStringLiteral("Workflow Not Found") : QStringLiteral("Workflow Failed");
    const QString body = outcome.notFound
        ? QStringLiteral("The workflow '") + workflow + QStringLiteral("' could not be found")
        : describe(failure);
    co_await postNotification(title, body);
}

} // namespace tunestead

#include "moc_notification_service.cpp"
