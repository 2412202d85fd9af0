#pragma once

#include "app/dependencies/active_enrichment_channel_types_client.h"
#include "app/dependencies/open_url_client.h"
#include "app/persistence/database/track_with_enrichments.h"
#include "app/persistence/services/recognition_persistence.h"
#include "app/services/artwork_downloader.h"
#include "kit/async/generators.h"
#include "kit/settings/setting_key.h"
#include "platform/notifications/user_notification_center.h"
#include "platform/workflows/shortcuts_runner_client.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

class NotificationCenter;
class Settings;

/// The application's one front to the desktop's user notifications. It shows one notification
/// for the most recently recognized track once its enrichment has finished (title, artist with
/// the release year, cover), posts plain notifications for other parts of the application, and
/// acts on a click: a URL the notification carries is opened, otherwise the setting
/// `notificationClickAction` decides (open the track on a service, or run the click workflow).
///
/// Only http and https addresses are ever opened. Covers go to a private folder (mode 0700)
/// and are removed with their notification. GUI thread; never throws to its callers.
class NotificationService : public QObject
{
    Q_OBJECT

public:
    struct Environment
    {
        ActiveEnrichmentChannelTypesClient activeEnrichmentChannelTypes;
        std::shared_ptr<UserNotificationCenter> center;
        RecognitionPersistence persistence;
        OpenURLClient openURL;
        ShortcutsRunnerClient shortcutsRunner;
        std::function<QCoro::Task<ArtworkImage>(QUrl)> downloadArtwork;
        /// Where covers are kept while their notification shows; made private on first use.
        QString artworkFolder;
        /// The ListenBrainz web site, for recording pages.
        QUrl listenBrainzSite;
        /// The user defaults; must outlive the service.
        Settings *settings = nullptr;
        /// Where "trackRecognized" and "trackEnriched" arrive; must outlive the service.
        NotificationCenter *notificationCenter = nullptr;
        /// Identifiers of plain notifications.
        UUIDGenerator uuid;

        /// The desktop's notification server, the container's clients, live downloads into the
        /// runtime folder, the standard settings and the default notification centre.
        static Environment live();
    };

    /// "showTrackNotifications", default on.
    static SettingKey<bool> showTrackNotifications();
    /// "notificationClickAction": nothing, or a channel type's raw value.
    static SettingKey<std::optional<QString>> notificationClickAction();
    /// "notificationClickWorkflow", default empty.
    static SettingKey<QString> notificationClickWorkflow();

    explicit NotificationService(Environment environment, QObject *parent = nullptr);
    ~NotificationService() override;

    /// The process's one instance, made on first use.
    static NotificationService &shared();

    UserNotificationCenter &center() const { return *m_environment.center; }
    /// The track recognized last, while its notification has not been decided on.
    const QSet<QUuid> &freshTrackIDs() const { return m_freshTrackIDs; }

    /// A plain notification with the default sound; the identifier is a new UUID when none is
    /// given, the user info is kept only when not empty.
    QCoro::Task<void> postNotification(
        QString title, QString body, std::optional<QString> identifier = std::nullopt, QVariantMap userInfo = {});
    /// The same with the cover as picture, when it can be fetched.
    QCoro::Task<void> postTrackNotification(
        QString title, QString body, std::optional<QUrl> artworkURL, std::optional<QString> identifier);
    /// Acts on a click on the notification `identifier`; `url` is its user info's "url".
    QCoro::Task<void> handleNotificationClick(QString identifier, std::optional<QString> url);
    /// Shows the notification of a fresh, enriched track.
    QCoro::Task<void> handleTrackEnriched(QUuid trackID);

    /// Whether `notificationClickAction` names something a click on a track's notification does
    /// (opening it on a service, or the click workflow); "Do nothing" and types without a page do not.
    bool clickActsOnTracks() const;

private:
    QCoro::Task<std::optional<QString>> createArtworkAttachment(QUrl url, QString identifier);
    QCoro::Task<void> openTrackURL(std::optional<QUrl> url, QString serviceName);
    QCoro::Task<void> runClickWorkflow(TrackWithEnrichments track);
    QCoro::Task<void> post(UserNotificationRequest request);
    QString artworkPath(const QString &identifier, const QByteArray &format) const;
    bool ensureArtworkFolder() const;
    void removeArtwork(const QString &identifier);
    void removeAllArtwork();

    Environment m_environment;
    QSet<QUuid> m_freshTrackIDs;
};

} // namespace tunestead
