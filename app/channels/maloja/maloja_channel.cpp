/*
 * Publishes listens to the Maloja server named in a channel's settings, with the API key from its
 * keychain. The write step checks address and key, turns the track and its listen into a payload
 * and submits it; the follow-up step records the publication. The channel kind at the end builds
 * channels from stored instances and looks up their dependencies.
 */
#include "app/channels/maloja/maloja_channel.h"

#include "app/channels/channel_factory.h"
#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcMalojaChannel, TUNESTEAD_BUNDLE_ID ".MalojaChannel")

const QString kApiKey = QStringLiteral("apiKey");
const QString kBaseURL = QStringLiteral("baseURL");

// Passed to ChannelDelivery::submit() so that it can tell a rejected key from other failures.
bool isInvalidKey(const std::exception_ptr &failure)
{
    return ChannelDelivery::isError<MalojaError>(failure, MalojaError::Kind::invalidApiKey);
}

} // namespace

MalojaChannel::Dependencies MalojaChannel::Dependencies::resolve(ChannelPublicationPersistence publications)
{
    return { std::move(publications), dependency<MalojaClient>() };
}

MalojaChannel::MalojaChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
    std::optional<ChannelKeychain> keychain, Dependencies dependencies)
    : InstanceChannel(std::move(instanceID), std::move(displayName), std::move(config), std::move(keychain))
    , m_dependencies(std::move(dependencies))
{
}

// Both the address and the key are needed; one without the other leaves the channel unconfigured.
bool MalojaChannel::isConfigured() const
{
    return isPresent(m_config.value(kBaseURL)) && ChannelCredentials::isPresent(m_keychain, kApiKey);
}

std::optional<QString> MalojaChannel::missingRequirement() const
{
    // The address comes first, so a user who lacks both is asked for the address before the key.
    if (std::optional<QString> address = serverAddressRequirement(m_config.value(kBaseURL)))
        return address;
    if (ChannelCredentials::isKnownMissing(m_keychain, kApiKey))
        return QStringLiteral("No API key: enter your API key in the channel's settings");
    return std::nullopt;
}

MalojaScrobblePayload MalojaChannel::payloadFor(const TrackWithContext &context)
{
    // The artist text goes out as a list of one entry and is not split: "A & B" stays one artist.
    return { { context.track.artist }, context.track.title, context.albumTitle(), wholeSeconds(context.track.duration),
        secondsSince1970(context.listen.recognizedAt) };
}

QCoro::Task<void> MalojaChannel::write(TrackWithContext context, CancellationToken token) const
{
    const QString prefix = listenPrefix(context.listen.id);
    const QString baseURL = m_config.value(kBaseURL);
    // Checked before the keychain is read, so a missing address is reported even when the key is
    // missing too.
    if (!isPresent(baseURL))
        throw MalojaError::notConfigured();
    const std::optional<QString> apiKey = ChannelCredentials::required(m_keychain, kApiKey);
    if (!apiKey)
        throw MalojaError::notAuthenticated();

    // A QCoro task starts running as soon as it is created, so the request may already be under
    // way when submit() takes the task over.
    QCoro::Task<void> submission = m_dependencies.client.submitScrobble(baseURL, *apiKey, payloadFor(context), token);
    co_await ChannelDelivery::submit(std::move(submission), m_keychain, isInvalidKey);
    // Reached only when submit() has not thrown, so the line stands for a delivered scrobble.
    writeChannelLog(lcMalojaChannel, ChannelLogLevel::info, prefix + QStringLiteral("Scrobbled to Maloja"), "write");
}

QCoro::Task<void> MalojaChannel::followUp(TrackWithContext context, CancellationToken) const
{
    // Submitting a scrobble returns no value, so there is no identifier to store with the
    // publication.
    const std::optional<QString> noExternalID;
    co_await ChannelDelivery::storePublication(
        m_dependencies.publicationPersistence, context.listen.id, m_instanceID, noExternalID, lcMalojaChannel);
}

ChannelKindPointer MalojaChannelKind::make()
{
    return std::make_shared<MalojaChannelKind>();
}

// Looks only at the key stored under the instance ID "maloja". Keys of instances with other IDs do
// not count, and the server address is not checked.
bool MalojaChannelKind::isTypeConfigured() const
{
    return ChannelKeychain(ChannelInstanceID(QStringLiteral("maloja"))).string(kApiKey).has_value();
}

ChannelPointer MalojaChannelKind::makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    return std::make_shared<const MalojaChannel>(instance.instanceID, instance.displayName, instance.config,
        context.keychain, MalojaChannel::Dependencies::resolve(context.publications));
}

} // namespace tunestead
