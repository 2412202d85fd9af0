/*
 * Delivers the listens and now-playing notices of one instance to the server named in its own
 * config, and builds such instances together with the manual scrobble action of their type. A
 * delivery has two steps: write sends the listen and throws when that fails, then followUp records
 * the publication and reports a storing failure without throwing. Address and token are looked up
 * again at the start of a call, so a token cleared after a rejection takes effect on the next one.
 */
#include "app/channels/custom_rocksky/custom_rocksky_channel.h"

#include "app/channels/channel_factory.h"
#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/manual_scrobble_action.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"
#include "basics/error_tracking/error_tracking_dependencies.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcCustomRockskyChannel, TUNESTEAD_BUNDLE_ID ".CustomRockskyChannel")

const QString kUserToken = QStringLiteral("userToken");
const QString kBaseURL = QStringLiteral("baseURL");

void logLine(ChannelLogLevel level, const QString &message, const char *function)
{
    writeChannelLog(lcCustomRockskyChannel, level, message, function);
}

// The registry and the context are taken by value, because the coroutine can still be suspended
// after the caller's arguments are gone.
QCoro::Task<void> scrobbleThroughAnInstance(ChannelRegistry registry, TrackWithContext context)
{
    const bool written = co_await ManualScrobbleAction::writeThroughFirstConfiguredInstance(
        registry, ChannelType::customRocksky, context);
    // A false answer becomes an exception, so the action cannot end as a success when nothing was
    // written.
    if (!written)
        throw RockskyError::notConfigured();
}

} // namespace

CustomRockskyChannel::Dependencies CustomRockskyChannel::Dependencies::resolve(
    ChannelPublicationPersistence publications)
{
    // The values fill the fields in declaration order. The lookups happen once, here, so a channel
    // keeps the client and error tracking that were in force when it was built.
    return { dependency<CustomRockskyClient>(), std::move(publications), dependency<ErrorTracking>() };
}

CustomRockskyChannel::CustomRockskyChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
    std::optional<ChannelKeychain> keychain, Dependencies dependencies)
    : InstanceChannel(std::move(instanceID), std::move(displayName), std::move(config), std::move(keychain))
    , m_dependencies(std::move(dependencies))
{
}

bool CustomRockskyChannel::isConfigured() const
{
    return isPresent(m_config.value(kBaseURL)) && ChannelCredentials::isPresent(m_keychain, kUserToken);
}

std::optional<QString> CustomRockskyChannel::missingRequirement() const
{
    // Judges the address alone: a missing token does not change this answer, though it makes
    // isConfigured false.
    return serverAddressRequirement(m_config.value(kBaseURL));
}

void CustomRockskyChannel::report(const std::exception_ptr &failure, const TrackWithContext &context) const
{
    ChannelDelivery::report(m_dependencies.errorTracking, failure, QStringLiteral("customRocksky"),
        m_config.value(kBaseURL), context.listen.id);
}

// The token is checked before the address, so an instance that lacks both throws notAuthenticated.
// Both checks stand before the try block, which keeps an incomplete setup out of error tracking.
QCoro::Task<void> CustomRockskyChannel::write(TrackWithContext context, CancellationToken token) const
{
    const QString prefix = listenPrefix(context.listen.id);
    const std::optional<QString> userToken = ChannelCredentials::required(m_keychain, kUserToken);
    if (!userToken)
        throw RockskyError::notAuthenticated();
    const QString baseURL = m_config.value(kBaseURL);
    if (!isPresent(baseURL))
        throw RockskyError::notConfigured();

    // The failure is carried out of the handler because co_await is not allowed inside a catch
    // block, and clearing the keychain has to be awaited.
    std::exception_ptr failure;
    try {
        co_await m_dependencies.client.submitListen(context, *userToken, baseURL, token);
    } catch (const CancelledError &) {
        // A cancelled submission says nothing about the token or the server, so it is neither
        // reported nor allowed to clear the keychain.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only a rejected token empties the keychain. After that isConfigured is false and the
        // next write throws notAuthenticated before sending; other failures leave the sign-in in
        // place.
        if (ChannelDelivery::isError<RockskyError>(failure, RockskyError::Kind::invalidToken))
            co_await ChannelCredentials::clear(m_keychain);
        report(failure, context);
        std::rethrow_exception(failure);
    }
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Scrobbled to ") + m_displayName, "write");
}

QCoro::Task<void> CustomRockskyChannel::followUp(TrackWithContext context, CancellationToken) const
{
    // The submission returns no identifier, so the publication is stored without one.
    const std::optional<QString> noExternalID;
    const ChannelDelivery::StoreFailure storeFailure = co_await ChannelDelivery::storePublication(
        m_dependencies.publicationPersistence, context.listen.id, m_instanceID, noExternalID, lcCustomRockskyChannel);
    // The server already has the listen at this point. Throwing here would make a delivered listen
    // look like a failed one.
    if (storeFailure)
        report(storeFailure.error, context);
}

QCoro::Task<void> CustomRockskyChannel::updateNowPlaying(TrackWithContext context, CancellationToken token) const
{
    const std::optional<QString> userToken = ChannelCredentials::optional(m_keychain, kUserToken);
    const QString baseURL = m_config.value(kBaseURL);
    // A missing token or address ends the call quietly, unlike in write. A failure of the client
    // goes straight to the caller, without a report and without clearing the keychain.
    if (!userToken || !isPresent(baseURL))
        co_return;
    co_await m_dependencies.client.submitNowPlaying(context, *userToken, baseURL, token);
    logLine(ChannelLogLevel::info,
        listenPrefix(context.listen.id) + QStringLiteral("Updated Now Playing on ") + m_displayName,
        "updateNowPlaying");
}

CustomRockskyChannelKind::CustomRockskyChannelKind(Settings *settings, DateGenerator date)
    : m_settings(settings)
    , m_date(std::move(date))
{
}

ChannelKindPointer CustomRockskyChannelKind::make()
{
    return std::make_shared<CustomRockskyChannelKind>(&Settings::standard());
}

QList<ChannelTrackAction> CustomRockskyChannelKind::trackActions() const
{
    // Looked up while the actions are built and captured by value, so an action performed later
    // still uses this registry, even when the dependency scope has ended.
    const ChannelRegistry registry = dependency<ChannelRegistry>();
    return { ManualScrobbleAction::make(
        ChannelType::customRocksky,
        [registry](TrackWithContext context) { return scrobbleThroughAnInstance(registry, std::move(context)); },
        m_settings, m_date) };
}

ChannelPointer CustomRockskyChannelKind::makeChannel(
    const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    return std::make_shared<const CustomRockskyChannel>(instance.instanceID, instance.displayName, instance.config,
        context.keychain, CustomRockskyChannel::Dependencies::resolve(context.publications));
}

} // namespace tunestead
