/*
 * Delivers listens to ListenBrainz and later acts on them there. `write` submits a listen;
 * `followUp` then looks for the MSID the server gave it and stores that as the publication.
 * Feedback and deletion get the MSID through `knownMSID`, which repeats the look-up when a
 * delivered listen has none stored. That look-up and `findEarlierDelivery` share one retry loop,
 * `findSubmittedListen`, but treat its failures differently. Credentials are read from the
 * keychain again in each operation rather than kept in the object.
 */
#include "app/channels/listenbrainz/listen_brainz_channel.h"

#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependency_scope.h"

#include <QLoggingCategory>

#include <chrono>
#include <cstdlib>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcListenBrainzChannel, TUNESTEAD_BUNDLE_ID ".ListenBrainzChannel")

const QString kUserToken = QStringLiteral("userToken");
// Needed to read listens back, which goes by user name; submitting, feedback and deletion send the
// token without it.
const QString kUsername = QStringLiteral("username");

// The function name comes from the caller because it is not always the real one: the look-up and
// `followUp` log as "write", and `remove` logs as "delete".
void logLine(ChannelLogLevel level, const QString &message, const char *function)
{
    writeChannelLog(lcListenBrainzChannel, level, message, function);
}

// Used in two places: `write` hands it to `ChannelDelivery::submit`, and the look-up loop uses it
// to stop retrying.
bool isInvalidToken(const std::exception_ptr &failure)
{
    return ChannelDelivery::isError<ListenBrainzError>(failure, ListenBrainzError::Kind::invalidToken);
}

// ListenBrainz took the listen: a publication was stored, or the outbox completed the delivery.
bool wasDelivered(const TrackWithContext &context)
{
    if (context.publication(ChannelType::listenbrainz))
        return true;
    // No outbox entry, or one in a status other than completed, counts as not delivered.
    const std::optional<ChannelOutbox> entry = context.outboxEntry(ChannelType::listenbrainz);
    return entry && entry->status == OutboxStatus::completed;
}

} // namespace

// The persistence is passed in by the caller, while the client and the clock come from the current
// dependency scope.
ListenBrainzChannel::Dependencies ListenBrainzChannel::Dependencies::resolve(ChannelPublicationPersistence publications)
{
    return { dependency<ListenBrainzClient>(), std::move(publications), dependency<WebServiceClock>() };
}

ListenBrainzChannel::ListenBrainzChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
    std::optional<ChannelKeychain> keychain, Dependencies dependencies)
    : InstanceChannel(std::move(instanceID), std::move(displayName), std::move(config), std::move(keychain))
    , m_dependencies(std::move(dependencies))
{
}

std::shared_ptr<const ListenBrainzChannel> ListenBrainzChannel::defaultInstance()
{
    // The same ID names the channel and its keychain, so the credentials read belong to this
    // instance.
    const ChannelInstanceID id(QStringLiteral("listenbrainz"));
    return std::make_shared<const ListenBrainzChannel>(id, QStringLiteral("ListenBrainz"), TextMap(),
        ChannelKeychain(id), Dependencies::resolve(dependency<ChannelPublicationPersistence>()));
}

// Waits between look-ups, not before the first one: three waits allow four attempts, spread over
// at least 7 seconds. The list is static, so the returned reference stays valid.
const QList<Duration> &ListenBrainzChannel::msidLookupBackOff()
{
    static const QList<Duration> waits { std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4) };
    return waits;
}

bool ListenBrainzChannel::isConfigured() const
{
    return ChannelCredentials::isPresent(m_keychain, kUserToken);
}

// Reports the first credential known to be missing, the token before the name. `nullopt` means
// that neither is known to be missing, not that both have been read.
std::optional<QString> ListenBrainzChannel::missingRequirement() const
{
    if (ChannelCredentials::isKnownMissing(m_keychain, kUserToken))
        return QStringLiteral("No user token: enter your user token in the channel's settings");
    if (ChannelCredentials::isKnownMissing(m_keychain, kUsername))
        return QStringLiteral("No user name: check your user token again in the channel's settings");
    return std::nullopt;
}

QCoro::Task<void> ListenBrainzChannel::write(TrackWithContext context, CancellationToken token) const
{
    const QString prefix = listenPrefix(context.listen.id);
    const std::optional<QString> userToken = ChannelCredentials::required(m_keychain, kUserToken);
    if (!userToken)
        throw ListenBrainzError::notAuthenticated();
    // The submission does not send the name, but the look-up in `followUp` cannot work without it.
    // A missing name therefore stops the write before anything is sent.
    const std::optional<QString> username = ChannelCredentials::required(m_keychain, kUsername);
    if (!username)
        throw ListenBrainzError::notAuthenticated();

    // A QCoro task starts running when it is created, not when it is awaited, so the credential
    // checks have to come before this line.
    QCoro::Task<void> submission = m_dependencies.client.submitListen(context, *userToken, token);
    co_await ChannelDelivery::submit(std::move(submission), m_keychain, isInvalidToken);
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Scrobbled"), "write");
}

QCoro::Task<void> ListenBrainzChannel::followUp(TrackWithContext context, CancellationToken token) const
{
    const QString prefix = listenPrefix(context.listen.id);
    QCoro::Task<std::optional<QString>> lookingUp = lookUpMSID(context, token);
    const std::optional<QString> msid = co_await std::move(lookingUp);

    // Runs even when no MSID was found: the publication records that the listen was delivered, and
    // `knownMSID` can ask for the missing identifier later.
    const ChannelDelivery::StoreFailure storeFailure = co_await ChannelDelivery::storePublication(
        m_dependencies.publicationPersistence, context.listen.id, m_instanceID, msid, lcListenBrainzChannel);
    // Ends quietly instead of throwing, since the listen itself has already been submitted. The
    // messages below speak of a stored result and would not be true here.
    if (storeFailure)
        co_return;
    if (msid) {
        logLine(ChannelLogLevel::info, prefix + QStringLiteral("Stored MSID ") + *msid, "write");
    } else {
        logLine(ChannelLogLevel::warning,
            prefix + QStringLiteral("Could not retrieve MSID for listen - delete will not be available"), "write");
    }
}

QCoro::Task<std::optional<QString>> ListenBrainzChannel::lookUpMSID(
    TrackWithContext context, CancellationToken token) const
{
    // Read again: the credentials may have changed since the write, and a keyring that cannot
    // be read now only costs the identifier.
    std::optional<QString> userToken;
    std::optional<QString> username;
    try {
        userToken = ChannelCredentials::required(m_keychain, kUserToken);
        username = ChannelCredentials::required(m_keychain, kUsername);
    } catch (const std::exception &) {
        // The token may have been read before the name threw. Clearing one of the two is enough
        // for the check below to end the look-up.
        userToken.reset();
    }
    if (!userToken || !username)
        co_return std::nullopt;
    // Computed before the call, because `context` is moved in that argument list and the order in
    // which arguments are evaluated is not fixed.
    const qint64 listenedAt = secondsSince1970(context.listen.recognizedAt);
    QCoro::Task<std::optional<QString>> finding
        = findRecordingMSID(*username, listenedAt, *userToken, std::move(context), std::move(token));
    const std::optional<QString> msid = co_await std::move(finding);
    co_return msid;
}

QCoro::Task<std::optional<QString>> ListenBrainzChannel::knownMSID(
    TrackWithContext context, CancellationToken token) const
{
    const std::optional<ChannelPublication> publication = context.publication(ChannelType::listenbrainz);
    const std::optional<QString> stored = publication ? publication->externalID : std::nullopt;
    // A stored MSID is returned without a request, and a listen that was not delivered gives
    // `nullopt` without one. What remains is a listen that was delivered but has no MSID yet.
    if (stored || !wasDelivered(context))
        co_return stored;
    // The look-up after the submission found nothing yet, or was cut short: ask again.
    QCoro::Task<std::optional<QString>> lookingUp = lookUpMSID(std::move(context), std::move(token));
    const std::optional<QString> found = co_await std::move(lookingUp);
    co_return found;
}

QCoro::Task<std::optional<QString>> ListenBrainzChannel::findRecordingMSID(
    QString username, qint64 listenedAt, QString token, TrackWithContext context, CancellationToken cancellation) const
{
    std::optional<ListenInfo> found;
    // With `failuresEnd` false, failed fetches already come back as an empty result. Cancellation
    // is turned into one here too, so that `followUp` still goes on to store the publication when
    // the look-up is cut short.
    try {
        QCoro::Task<std::optional<ListenInfo>> finding
            = findSubmittedListen(username, listenedAt, token, std::move(context), false, cancellation);
        found = co_await std::move(finding);
    } catch (const CancelledError &) {
    }
    co_return found ? std::optional(found->recordingMSID) : std::nullopt;
}

// Fetches the listens around `listenedAt` until one matches the track. With `failuresEnd` true the
// first failed fetch is thrown to the caller; with false it is logged and tried again, unless the
// token was rejected. Cancellation is thrown in both modes.
QCoro::Task<std::optional<ListenInfo>> ListenBrainzChannel::findSubmittedListen(QString username, qint64 listenedAt,
    QString token, TrackWithContext context, bool failuresEnd, CancellationToken cancellation) const
{
    const QString prefix = listenPrefix(context.listen.id);
    const SubmittedListenQuery query = submittedListenQuery(listenedAt);
    const QList<Duration> &backOff = msidLookupBackOff();
    // The `<=` gives one attempt more than there are waits. With waits of 1, 2 and 4 seconds,
    // attempts 0 to 3 run, and attempt 1 uses the wait at index 0.
    for (qsizetype attempt = 0; attempt <= backOff.size(); ++attempt) {
        if (attempt > 0) {
            const bool waited = co_await m_dependencies.clock->sleep(backOff.at(attempt - 1), cancellation);
            // A sleep that was cut short becomes the same exception as a fetch that was cancelled,
            // so callers have one case to handle.
            if (!waited)
                throw CancelledError();
        }
        QList<ListenInfo> listens;
        std::exception_ptr failure;
        try {
            QCoro::Task<QList<ListenInfo>> fetching = m_dependencies.client.fetchRecentListens(
                username, query.minTimestamp, query.maxTimestamp, query.count, token, cancellation);
            listens = co_await std::move(fetching);
        } catch (const CancelledError &) {
            // Caught ahead of the general handler, so that a cancellation is neither logged as a
            // failed look-up nor retried.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logLine(ChannelLogLevel::warning,
                prefix + QStringLiteral("MSID look-up failed: ") + describe(failure), "write");
            if (failuresEnd)
                std::rethrow_exception(failure);
            // A rejected token will not be accepted on the next attempt either.
            if (isInvalidToken(failure))
                co_return std::nullopt;
            continue;
        }
        // The first match wins. An empty list or one without a match is not a failure: the listen
        // may not be readable yet, so the loop waits and asks again.
        for (const ListenInfo &listen : listens) {
            if (isSubmittedListen(listen, listenedAt, context.track))
                co_return listen;
        }
    }
    // When `failuresEnd` is true, this is reached only after all four fetches succeeded without a
    // match, so an empty result does mean the server did not show the listen.
    co_return std::nullopt;
}

// Tells whether an earlier attempt got through before the listen is sent again. A failure must not
// end as `notFound`, which would lead to a second submission: it is thrown, or becomes
// `cannotTell` when the server has no such endpoint.
QCoro::Task<EarlierDelivery> ListenBrainzChannel::findEarlierDelivery(
    TrackWithContext context, CancellationToken token) const
{
    const std::optional<QString> userToken = ChannelCredentials::required(m_keychain, kUserToken);
    const std::optional<QString> username = ChannelCredentials::required(m_keychain, kUsername);
    if (!userToken || !username)
        throw ListenBrainzError::notAuthenticated();
    const qint64 listenedAt = secondsSince1970(context.listen.recognizedAt);
    std::optional<ListenInfo> found;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<ListenInfo>> finding
            = findSubmittedListen(*username, listenedAt, *userToken, context, true, token);
        found = co_await std::move(finding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Listens that cannot be read back (the user's page unknown) cannot tell.
        if (!servesNoSuchEndpoint(failure))
            std::rethrow_exception(failure);
        co_return EarlierDelivery::cannotTell;
    }
    logLine(ChannelLogLevel::info,
        listenPrefix(context.listen.id)
            + (found ? QStringLiteral("ListenBrainz has the listen from an earlier attempt")
                     : QStringLiteral("ListenBrainz does not have the listen of an earlier attempt; sending it")),
        "findEarlierDelivery");
    co_return found ? EarlierDelivery::found : EarlierDelivery::notFound;
}

QCoro::Task<void> ListenBrainzChannel::updateNowPlaying(TrackWithContext context, CancellationToken token) const
{
    // Now Playing is a passing extra, so a missing token skips it without an error. With a token,
    // a failed request is still thrown to the caller.
    const std::optional<QString> userToken = ChannelCredentials::optional(m_keychain, kUserToken);
    if (!userToken)
        co_return;
    co_await m_dependencies.client.submitNowPlaying(context, *userToken, token);
    logLine(ChannelLogLevel::info, listenPrefix(context.listen.id) + QStringLiteral("Updated Now Playing"),
        "updateNowPlaying");
}

QCoro::Task<void> ListenBrainzChannel::like(TrackWithContext context, CancellationToken token) const
{
    // Score 1 is ListenBrainz's "love". The task is handed on without a coroutine of its own.
    return sendFeedback(std::move(context), 1, std::move(token));
}

QCoro::Task<void> ListenBrainzChannel::unlike(TrackWithContext context, CancellationToken token) const
{
    // Score 0 takes earlier feedback back; it is not a dislike, which ListenBrainz writes as -1.
    return sendFeedback(std::move(context), 0, std::move(token));
}

QCoro::Task<void> ListenBrainzChannel::sendFeedback(
    TrackWithContext context, qint64 score, CancellationToken token) const
{
    const QString prefix = listenPrefix(context.listen.id);
    // Chooses the wording of messages only. A score other than 1 is reported as an unlike, so a
    // further score would need its own wording.
    const QString verb = score == 1 ? QStringLiteral("like") : QStringLiteral("unlike");
    const char *function = score == 1 ? "like" : "unlike";
    // A like that cannot be sent fails, so the user is told ListenBrainz did not take it.
    const std::optional<QString> userToken = ChannelCredentials::required(m_keychain, kUserToken);
    if (!userToken) {
        logLine(ChannelLogLevel::warning, prefix + QStringLiteral("Cannot %1 track - not authenticated").arg(verb),
            function);
        throw ListenBrainzError::notAuthenticated();
    }
    FeedbackPayload feedback { {}, score };
    const auto enrichment = context.enrichments.constFind(ChannelType::listenbrainz);
    // An enrichment can be present without an external ID, so both are checked before the MBID is
    // used. Otherwise the MSID is tried, which may cost a look-up with its waits.
    if (enrichment != context.enrichments.constEnd() && enrichment->externalID) {
        feedback.recordingMBID = *enrichment->externalID;
    } else {
        // ListenBrainz takes feedback on the listen's own recording too (its MSID), which needs
        // no MusicBrainz match.
        QCoro::Task<std::optional<QString>> finding = knownMSID(context, token);
        const std::optional<QString> msid = co_await std::move(finding);
        if (!msid) {
            logLine(ChannelLogLevel::warning,
                prefix + QStringLiteral("Cannot %1 track - no MBID or MSID available").arg(verb), function);
            // Passes on whether the listen was delivered, so the error can tell a listen
            // ListenBrainz never took from one whose identifier could not be found.
            throw ListenBrainzError::recordingUnknown(wasDelivered(context));
        }
        feedback.recordingMSID = *msid;
    }
    co_await m_dependencies.client.submitFeedback(std::move(feedback), *userToken, context.listen.id, token);
    logLine(
        ChannelLogLevel::info, prefix + (score == 1 ? QStringLiteral("Loved") : QStringLiteral("Unloved")), function);
}

QCoro::Task<void> ListenBrainzChannel::remove(TrackWithContext context, CancellationToken token) const
{
    const QString prefix = listenPrefix(context.listen.id);
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Delete requested"), "delete");
    // A listen that never reached ListenBrainz leaves nothing to delete there; one that did and
    // stays fails, so the user is told ListenBrainz still has it.
    const bool delivered = wasDelivered(context);
    // Read as optional because a missing token is not always an error here: it depends on
    // `delivered`, checked below.
    const std::optional<QString> userToken = ChannelCredentials::optional(m_keychain, kUserToken);
    if (!userToken) {
        logLine(ChannelLogLevel::warning, prefix + QStringLiteral("Cannot delete - no token configured"), "delete");
        if (delivered)
            throw ListenBrainzError::notAuthenticated();
        co_return;
    }
    // `context` is copied, not moved, since its listen and track are still needed for the deletion
    // and the last message.
    QCoro::Task<std::optional<QString>> finding = knownMSID(context, token);
    const std::optional<QString> msid = co_await std::move(finding);
    if (!msid) {
        logLine(ChannelLogLevel::warning,
            prefix + QStringLiteral("Cannot delete - no MSID stored (track may predate MSID storage)"), "delete");
        if (delivered)
            throw ListenBrainzError::msidUnknown();
        co_return;
    }
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Found MSID ") + *msid, "delete");
    // ListenBrainz identifies a listen by its time in whole seconds together with its MSID. The
    // time must come from the same `recognizedAt` that the look-up used.
    const qint64 listenedAt = secondsSince1970(context.listen.recognizedAt);
    QCoro::Task<void> deleting
        = m_dependencies.client.deleteListen(listenedAt, *msid, *userToken, context.listen.id, token);
    // A refused or cancelled deletion throws here, so the message below is written only after the
    // request succeeded.
    co_await std::move(deleting);
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Deleted \"") + context.track.title + QLatin1Char('"'),
        "delete");
}

} // namespace tunestead
