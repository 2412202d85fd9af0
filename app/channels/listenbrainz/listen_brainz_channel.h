#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/listenbrainz/listen_brainz_client.h"
#include "app/channels/web_service/instance_channel.h"
#include "app/persistence/services/channel_publication_persistence.h"
#include "kit/async/clock.h"

#include <QList>

#include <memory>
#include <optional>

namespace tunestead {

/// The channel of the ListenBrainz instance ("listenbrainz"). A write submits the listen; its
/// follow-up finds the recording MSID ListenBrainz gave it and keeps it with the publication, so
/// the listen can be deleted later. Likes become recording feedback. Credentials are the instance
/// keychain's "userToken" and "username", read afresh by every operation.
class ListenBrainzChannel : public InstanceChannel
{
public:
    struct Dependencies
    {
        ListenBrainzClient client;
        ChannelPublicationPersistence publicationPersistence;
        /// The look-up of the submitted listen waits on it between its attempts.
        std::shared_ptr<Clock> clock;

        /// The client and the clock of the container in force, with `publications`.
        static Dependencies resolve(ChannelPublicationPersistence publications);
    };

    ListenBrainzChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
        std::optional<ChannelKeychain> keychain, Dependencies dependencies);

    /// "listenbrainz", "ListenBrainz", no configuration, its own keychain, the container's clients.
    static std::shared_ptr<const ListenBrainzChannel> defaultInstance();

    ChannelType channelType() const override { return ChannelType::listenbrainz; }
    bool isConfigured() const override;
    std::optional<QString> missingRequirement() const override;

    /// Submits the listen; done once ListenBrainz accepted it.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Finds the MSID of the accepted listen and stores the publication with it (or without,
    /// when none was found); failures are only logged.
    QCoro::Task<void> followUp(TrackWithContext context, CancellationToken token = {}) const override;
    /// Looks for the listen among the user's listens, as the MSID look-up does; a failed request
    /// fails the question.
    QCoro::Task<EarlierDelivery> findEarlierDelivery(TrackWithContext context, CancellationToken token = {}) const override;
    QCoro::Task<void> updateNowPlaying(TrackWithContext context, CancellationToken token = {}) const override;
    QCoro::Task<void> like(TrackWithContext context, CancellationToken token = {}) const override;
    QCoro::Task<void> unlike(TrackWithContext context, CancellationToken token = {}) const override;
    /// Deletes the listen by the MSID stored with its publication. A delivered listen stored
    /// without one (the look-up found nothing yet, or a crash cut it short) is looked up again.
    QCoro::Task<void> remove(TrackWithContext context, CancellationToken token = {}) const override;

    /// The MSID of the user's listen heard within 2 seconds of `listenedAt` whose track and
    /// artist are the context's. ListenBrainz takes listens in asynchronously, so the look-up is
    /// tried again after each of `msidLookupBackOff()`; none when no listen matches.
    QCoro::Task<std::optional<QString>> findRecordingMSID(QString username, qint64 listenedAt, QString token,
        TrackWithContext context, CancellationToken cancellation = {}) const;
    /// The waits between the look-up's attempts: 1, 2 and 4 seconds.
    static const QList<Duration> &msidLookupBackOff();

private:
    /// `findRecordingMSID` with the credentials read afresh; none when they cannot be read.
    QCoro::Task<std::optional<QString>> lookUpMSID(TrackWithContext context, CancellationToken token) const;
    /// The stored MSID, else for a delivered listen the one the look-up finds now.
    QCoro::Task<std::optional<QString>> knownMSID(TrackWithContext context, CancellationToken token) const;
    /// The user's listen that a submission of the context made, asked for again after each of
    /// `msidLookupBackOff()`; none when none matches. `failuresEnd`: a failed request ends the
    /// look-up with its failure instead of waiting for the next attempt.
    QCoro::Task<std::optional<ListenInfo>> findSubmittedListen(QString username, qint64 listenedAt, QString token,
        TrackWithContext context, bool failuresEnd, CancellationToken cancellation) const;
    QCoro::Task<void> sendFeedback(TrackWithContext context, qint64 score, CancellationToken token) const;

    Dependencies m_dependencies;
};

} // namespace tunestead
