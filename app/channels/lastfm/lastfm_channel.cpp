/*
 * Delivers listens to Last.fm and sends now-playing notices, loves and unloves. Each operation
 * first checks that the client is usable, then reads the session key from the keychain, so a
 * changed key takes effect on the next call. Delivery has two stages: write scrobbles and may
 * fail, while followUp runs once the scrobble is accepted, records the publication and may start
 * enrichment. Missing credentials are an error for write, like and unlike, but updateNowPlaying
 * just returns. Only write hands its request to ChannelDelivery::submit with the revoked-session
 * test, so the other operations leave the keychain as it is.
 */
#include "app/channels/lastfm/lastfm_channel.h"

#include "app/channels/lastfm/lastfm_log.h"
#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

namespace {

// The default argument is evaluated where this helper is called, so location describes the
// caller's place and not the helper's.
void channelLogLine(ChannelLogLevel level, const QString &message, const char *function,
    SourceLocation location = SourceLocation::current())
{
    writeChannelLog(lcLastFMChannel, level, message, function, location);
}

/// Only Last.fm's own word that the session is gone clears the credentials.
bool isRevokedSession(const std::exception_ptr &failure)
{
    // The exception has to be rethrown to learn its type. An answer with error 9 gives
    // invalidSessionKey plus a service code, hence true; a bare HTTP 401 gives the same kind
    // without a code, hence false, and the credentials stay. Other exception types are swallowed
    // here and count as not revoked.
    try {
        std::rethrow_exception(failure);
    } catch (const LastFMError &error) {
        return error.kind() == LastFMError::Kind::invalidSessionKey && error.serviceCode().has_value();
    } catch (...) {
    }
    return false;
}

} // namespace

LastFMChannel::Dependencies LastFMChannel::Dependencies::resolve(ChannelPublicationPersistence publications)
{
    return { dependency<LastFMClient>(), std::move(publications), dependency<EnrichmentTrigger>() };
}

LastFMChannel::LastFMChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
    std::optional<ChannelKeychain> keychain, Dependencies dependencies)
    : InstanceChannel(std::move(instanceID), std::move(displayName), std::move(config), std::move(keychain))
    , m_dependencies(std::move(dependencies))
{
}

std::shared_ptr<const LastFMChannel> LastFMChannel::defaultChannel()
{
    // The same ID names both the channel and its keychain, so the key is looked up under the
    // instance that the publications are recorded for.
    const ChannelInstanceID id(QStringLiteral("lastfm"));
    return std::make_shared<const LastFMChannel>(id, QStringLiteral("Last.fm"), TextMap(), ChannelKeychain(id),
        Dependencies::resolve(dependency<ChannelPublicationPersistence>()));
}

bool LastFMChannel::isConfigured() const
{
    if (m_dependencies.client.unavailableReason())
        return false;
    return ChannelCredentials::isPresent(m_keychain, sessionKeyEntry());
}

bool LastFMChannel::needsEnrichmentAfterScrobble(const TrackWithContext &context)
{
    const auto enrichment = context.enrichments.constFind(ChannelType::lastfm);
    // Pending, in-progress and completed entries give false, so a look-up that is under way or
    // finished is not started a second time.
    return enrichment == context.enrichments.constEnd() || enrichment->status == ServiceEnrichmentStatus::failed;
}

std::optional<QUrl> LastFMChannel::trackPage(const TrackWithContext &context)
{
    const auto enrichment = context.enrichments.constFind(ChannelType::lastfm);
    if (enrichment == context.enrichments.constEnd())
        return std::nullopt;
    // This is still empty when the entry exists but carries no page.
    return enrichment->url;
}

QCoro::Task<void> LastFMChannel::write(TrackWithContext context, CancellationToken token) const
{
    const char *function = "write";
    const QString prefix = listenPrefix(context.listen.id);
    if (m_dependencies.client.unavailableReason())
        throw LastFMError::apiCredentialsMissing();
    // The key is held in the coroutine frame, so it stays valid while the submission is awaited.
    const std::optional<QString> sessionKey = ChannelCredentials::required(m_keychain, sessionKeyEntry());
    if (!sessionKey)
        throw LastFMError::notAuthenticated();

    QCoro::Task<void> submission = m_dependencies.client.scrobble(context, *sessionKey, token);
    // A failure matching isRevokedSession clears the keychain, and the error still reaches the
    // caller. The success line below is logged only when this await returns normally.
    co_await ChannelDelivery::submit(std::move(submission), m_keychain, isRevokedSession);
    channelLogLine(ChannelLogLevel::info, prefix + QStringLiteral("Scrobbled"), function);
}

// The cancellation token is left unnamed and unused: once the scrobble is accepted, cancelling
// must not prevent the publication from being recorded.
QCoro::Task<void> LastFMChannel::followUp(TrackWithContext context, CancellationToken) const
{
    const char *function = "write";
    const QString prefix = listenPrefix(context.listen.id);
    // The listen is delivered by now: nothing here may fail, or Last.fm would get it twice.
    const std::optional<QString> noExternalID;
    co_await ChannelDelivery::storePublication(
        m_dependencies.publicationPersistence, context.listen.id, m_instanceID, noExternalID, lcLastFMChannel);

    if (!needsEnrichmentAfterScrobble(context))
        co_return;
    channelLogLine(
        ChannelLogLevel::info, prefix + QStringLiteral("Triggering post-scrobble enrichment for Last.fm"), function);
    std::exception_ptr enrichmentFailure;
    // The exception is caught and only logged, because an error leaving this method would make a
    // delivered listen look undelivered.
    try {
        co_await m_dependencies.enrichment.enrichImmediately(context.track.id, ChannelType::lastfm);
    } catch (...) {
        enrichmentFailure = std::current_exception();
    }
    if (enrichmentFailure)
        channelLogLine(ChannelLogLevel::failure,
            prefix + QStringLiteral("Post-scrobble enrichment failed: ") + describe(enrichmentFailure), function);
}

QCoro::Task<void> LastFMChannel::updateNowPlaying(TrackWithContext context, CancellationToken token) const
{
    if (m_dependencies.client.unavailableReason())
        co_return;
    const std::optional<QString> sessionKey = ChannelCredentials::optional(m_keychain, sessionKeyEntry());
    if (!sessionKey)
        co_return;
    // Errors from the client pass straight to the caller; a session ended by Last.fm fails this
    // call without clearing the credentials.
    co_await m_dependencies.client.updateNowPlaying(context, *sessionKey, token);
    channelLogLine(ChannelLogLevel::info, listenPrefix(context.listen.id) + QStringLiteral("Updated Now Playing"),
        "updateNowPlaying");
}

QCoro::Task<void> LastFMChannel::like(TrackWithContext context, CancellationToken token) const
{
    co_await sendLove(std::move(context), true, std::move(token));
}

QCoro::Task<void> LastFMChannel::unlike(TrackWithContext context, CancellationToken token) const
{
    co_await sendLove(std::move(context), false, std::move(token));
}

// Shared body of like and unlike; love selects the client call, the log texts and the function
// name in the log. The task uses this object's client, so the channel must outlive it.
QCoro::Task<void> LastFMChannel::sendLove(TrackWithContext context, bool love, CancellationToken token) const
{
    const char *function = love ? "like" : "unlike";
    const QString prefix = listenPrefix(context.listen.id);
    // A love that cannot be sent fails, so the user is told Last.fm did not take it.
    if (m_dependencies.client.unavailableReason())
        throw LastFMError::apiCredentialsMissing();
    const std::optional<QString> sessionKey = ChannelCredentials::required(m_keychain, sessionKeyEntry());
    if (!sessionKey) {
        channelLogLine(ChannelLogLevel::warning,
            prefix
                + (love ? QStringLiteral("Cannot like track - not authenticated")
                        : QStringLiteral("Cannot unlike track - not authenticated")),
            function);
        throw LastFMError::notAuthenticated();
    }
    const auto &send = love ? m_dependencies.client.loveTrack : m_dependencies.client.unloveTrack;
    co_await send(context.track.artist, context.track.title, *sessionKey, context.listen.id, token);
    channelLogLine(
        ChannelLogLevel::info, prefix + (love ? QStringLiteral("Loved") : QStringLiteral("Unloved")), function);
}

} // namespace tunestead
