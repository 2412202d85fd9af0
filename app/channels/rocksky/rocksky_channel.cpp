/*
 * Delivers listens to Rocksky with the user token kept in the instance keychain. A delivery runs
 * in two stages: write() sends the listen and throws if it cannot, then followUp() stores the
 * publication and may start enrichment. updateNowPlaying() stands apart from that path and treats
 * a missing token as nothing to do. The credentials are looked up in the keychain when a method
 * runs, so signing in or out takes effect on an existing channel object.
 */
#include "app/channels/rocksky/rocksky_channel.h"

#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcRockskyChannel, TUNESTEAD_BUNDLE_ID ".RockskyChannel")

const QString kUserToken = QStringLiteral("userToken");

void logLine(ChannelLogLevel level, const QString &message, const char *function)
{
    writeChannelLog(lcRockskyChannel, level, message, function);
}

// Passed to ChannelDelivery::submit as the test for a refused token, so that other failures, such
// as a network error, do not count as one.
bool isInvalidToken(const std::exception_ptr &failure)
{
    return ChannelDelivery::isError<RockskyError>(failure, RockskyError::Kind::invalidToken);
}

// Takes the trigger by value: the coroutine frame then owns its copy, and the spawned task can go
// on after the channel that started it is gone.
QCoro::Task<void> enrich(EnrichmentTrigger trigger, QUuid trackID)
{
    co_await trigger.enrichImmediately(trackID, ChannelType::rocksky);
}

} // namespace

RockskyChannel::Dependencies RockskyChannel::Dependencies::resolve(ChannelPublicationPersistence publications)
{
    return { dependency<RockskyClient>(), std::move(publications), dependency<EnrichmentTrigger>() };
}

RockskyChannel::RockskyChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
    std::optional<ChannelKeychain> keychain, Dependencies dependencies)
    : InstanceChannel(std::move(instanceID), std::move(displayName), std::move(config), std::move(keychain))
    , m_dependencies(std::move(dependencies))
{
}

std::shared_ptr<const RockskyChannel> RockskyChannel::defaultInstance()
{
    const ChannelInstanceID id(QStringLiteral("rocksky"));
    return std::make_shared<const RockskyChannel>(id, QStringLiteral("Rocksky"), TextMap(), ChannelKeychain(id),
        Dependencies::resolve(dependency<ChannelPublicationPersistence>()));
}

bool RockskyChannel::isConfigured() const
{
    return ChannelCredentials::isPresent(m_keychain, kUserToken);
}

std::optional<QString> RockskyChannel::missingRequirement() const
{
    // Asks for known absence instead of negating isConfigured(), so the user is told to enter a
    // key just when the keychain has answered that there is none.
    if (ChannelCredentials::isKnownMissing(m_keychain, kUserToken))
        return QStringLiteral("No API key: enter your Rocksky API key in the channel's settings");
    return std::nullopt;
}

QCoro::Task<void> RockskyChannel::write(TrackWithContext context, CancellationToken token) const
{
    const QString prefix = listenPrefix(context.listen.id);
    // Checked before a request is built, so a channel without a token fails with notAuthenticated
    // and sends nothing.
    const std::optional<QString> userToken = ChannelCredentials::required(m_keychain, kUserToken);
    if (!userToken)
        throw RockskyError::notAuthenticated();

    QCoro::Task<void> submission = m_dependencies.client.submitListen(context, *userToken, token);
    // When isInvalidToken matches, the delivery empties the keychain and the error still reaches
    // the caller. The success line below is therefore logged for accepted listens only.
    co_await ChannelDelivery::submit(std::move(submission), m_keychain, isInvalidToken);
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Scrobbled to Rocksky"), "write");
}

QCoro::Task<void> RockskyChannel::followUp(TrackWithContext context, CancellationToken) const
{
    const QString prefix = listenPrefix(context.listen.id);
    const std::optional<QString> noExternalID;
    co_await ChannelDelivery::storePublication(
        m_dependencies.publicationPersistence, context.listen.id, m_instanceID, noExternalID, lcRockskyChannel);

    // Either account name will do, because the look-up behind enrichment queries by "did" and
    // falls back to "username". With neither there is no account to search.
    const bool identityKnown = ChannelCredentials::isPresent(m_keychain, QStringLiteral("did"))
        || ChannelCredentials::isPresent(m_keychain, QStringLiteral("username"));
    // Enrichment starts when there is no entry or the last try failed. Pending, in progress and
    // completed entries are left alone, so a look-up is not started twice and a found page is not
    // fetched again.
    const auto enrichment = context.enrichments.constFind(ChannelType::rocksky);
    const bool needsEnrichment
        = enrichment == context.enrichments.constEnd() || enrichment->status == ServiceEnrichmentStatus::failed;
    if (identityKnown && needsEnrichment) {
        logLine(
            ChannelLogLevel::info, prefix + QStringLiteral("Triggering post-scrobble enrichment for Rocksky"), "write");
        // Spawned and not awaited, so followUp() finishes without waiting for the look-up and does
        // not report its outcome.
        spawn(enrich(m_dependencies.enrichment, context.track.id), QStringLiteral("Rocksky post-scrobble enrichment"));
    }
}

QCoro::Task<void> RockskyChannel::updateNowPlaying(TrackWithContext context, CancellationToken token) const
{
    const std::optional<QString> userToken = ChannelCredentials::optional(m_keychain, kUserToken);
    if (!userToken)
        co_return;
    co_await m_dependencies.client.submitNowPlaying(context, *userToken, token);
    logLine(ChannelLogLevel::info,
        listenPrefix(context.listen.id) + QStringLiteral("Updated Now Playing on Rocksky"), "updateNowPlaying");
}

} // namespace tunestead
