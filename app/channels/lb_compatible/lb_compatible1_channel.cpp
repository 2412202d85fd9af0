/*
 * Sends listens and now-playing notices to one ListenBrainz-compatible server per channel
 * instance, and describes the channel type those instances belong to. At each call an instance
 * reads its address from the config and its token from the keychain and passes both to the client.
 * A delivery has separate steps: `write` submits, `followUp` records the publication, and
 * `findEarlierDelivery` tells whether a previous attempt got through. A failed write is reported
 * and rethrown, while a failure to record ends in the report. The channel kind builds the
 * instances and reads the legacy single-server settings for its default name and configured state.
 */
#include "app/channels/lb_compatible/lb_compatible1_channel.h"

#include "app/channels/channel_factory.h"
#include "app/channels/legacy_channel_settings.h"
#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/manual_scrobble_action.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"
#include "basics/error_tracking/error_tracking_dependencies.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/async/generators.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcLBCompatible1Channel, TUNESTEAD_BUNDLE_ID ".LBCompatible1Channel")

const QString kUserToken = QStringLiteral("userToken");
const QString kBaseURL = QStringLiteral("baseURL");

void logLine(ChannelLogLevel level, const QString &message, const char *function)
{
    writeChannelLog(lcLBCompatible1Channel, level, message, function);
}

// Both arguments are taken by value, so the coroutine frame owns them across the `co_await`;
// references could dangle once the calling lambda has returned.
QCoro::Task<void> scrobbleThroughAnInstance(ChannelRegistry registry, TrackWithContext context)
{
    const bool written = co_await ManualScrobbleAction::writeThroughFirstConfiguredInstance(
        registry, ChannelType::lbCompatible, context);
    // Finding no usable instance comes back as false, not as an exception, so it is turned into an
    // error here; otherwise the action would seem to succeed with nothing sent.
    if (!written)
        throw ListenBrainzError::notConfigured();
}

} // namespace

// The lookups run once, when a channel is built, so the container in force at that moment counts
// and not the one at a later write.
LBCompatible1Channel::Dependencies LBCompatible1Channel::Dependencies::resolve(
    ChannelPublicationPersistence publications)
{
    return { dependency<LBCompatible1Client>(), std::move(publications), dependency<ErrorTracking>() };
}

LBCompatible1Channel::LBCompatible1Channel(ChannelInstanceID instanceID, QString displayName, TextMap config,
    std::optional<ChannelKeychain> keychain, Dependencies dependencies)
    : InstanceChannel(std::move(instanceID), std::move(displayName), std::move(config), std::move(keychain))
    , m_dependencies(std::move(dependencies))
{
}

bool LBCompatible1Channel::isConfigured() const
{
    return isPresent(m_config.value(kBaseURL)) && ChannelCredentials::isPresent(m_keychain, kUserToken);
}

// The address is checked before the token, so a channel that lacks both names the address first.
std::optional<QString> LBCompatible1Channel::missingRequirement() const
{
    if (std::optional<QString> address = serverAddressRequirement(m_config.value(kBaseURL)))
        return address;
    if (ChannelCredentials::isKnownMissing(m_keychain, kUserToken))
        return QStringLiteral("No user token: enter your user token in the channel's settings");
    return std::nullopt;
}

void LBCompatible1Channel::report(const std::exception_ptr &failure, const TrackWithContext &context) const
{
    ChannelDelivery::report(m_dependencies.errorTracking, failure, QStringLiteral("lbCompatible"),
        m_config.value(kBaseURL), context.listen.id);
}

// A missing token throws before the `try`, so it is not reported; a blank address fails inside the
// client's call and is.
QCoro::Task<void> LBCompatible1Channel::write(TrackWithContext context, CancellationToken token) const
{
    const QString prefix = listenPrefix(context.listen.id);
    const std::optional<QString> userToken = ChannelCredentials::required(m_keychain, kUserToken);
    if (!userToken)
        throw ListenBrainzError::notAuthenticated();

    // The exception is carried out of the handler because C++ forbids `co_await` in a catch block,
    // and clearing the keychain has to be awaited.
    std::exception_ptr failure;
    try {
        const QString baseURL = m_config.value(kBaseURL);
        co_await m_dependencies.client.submitListen(baseURL, context, *userToken, token);
    } catch (const CancelledError &) {
        // Cancelling is no failed submission: it leaves without a report and keeps the token.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only a rejected token empties the keychain. After a 401 the next write then stops at
        // `notAuthenticated` without another request.
        if (ChannelDelivery::isError<ListenBrainzError>(failure, ListenBrainzError::Kind::invalidToken))
            co_await ChannelCredentials::clear(m_keychain);
        report(failure, context);
        std::rethrow_exception(failure);
    }
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Scrobbled to ") + m_displayName, "write");
}

// Needs two requests in order, since the listens are fetched by the user name that the token check
// returns. Unlike `write`, it neither reports a failure nor clears a rejected token.
QCoro::Task<EarlierDelivery> LBCompatible1Channel::findEarlierDelivery(
    TrackWithContext context, CancellationToken token) const
{
    const QString prefix = listenPrefix(context.listen.id);
    const std::optional<QString> userToken = ChannelCredentials::required(m_keychain, kUserToken);
    if (!userToken)
        throw ListenBrainzError::notAuthenticated();
    const QString baseURL = m_config.value(kBaseURL);
    const qint64 listenedAt = secondsSince1970(context.listen.recognizedAt);
    // The query spans a few seconds around the listen: 1714564800 asks for 1714564798 to
    // 1714564802, at most 5 listens.
    const SubmittedListenQuery query = submittedListenQuery(listenedAt);
    QList<ListenInfo> listens;
    std::exception_ptr failure;
    try {
        // The listens are the user's, so the token says whose.
        QCoro::Task<QString> validating = m_dependencies.client.validateToken(baseURL, *userToken, token);
        const QString username = co_await std::move(validating);
        QCoro::Task<QList<ListenInfo>> fetching = m_dependencies.client.fetchRecentListens(
            baseURL, username, query.minTimestamp, query.maxTimestamp, query.count, *userToken, token);
        listens = co_await std::move(fetching);
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only a server without the endpoint, such as a 404 for the listens, becomes `cannotTell`.
        // Other failures, such as a dropped connection, are rethrown, so the question stays open
        // instead of leading to a second submission.
        if (!servesNoSuchEndpoint(failure))
            std::rethrow_exception(failure);
        logLine(ChannelLogLevel::warning,
            prefix + m_displayName
                + QStringLiteral(" cannot be asked whether it has the listen of an earlier attempt; sending it again"),
            "findEarlierDelivery");
        co_return EarlierDelivery::cannotTell;
    }
    for (const ListenInfo &listen : std::as_const(listens)) {
        // The time window can hold other songs, so each listen is compared by track as well as by
        // time.
        if (isSubmittedListen(listen, listenedAt, context.track)) {
            logLine(ChannelLogLevel::info, prefix + m_displayName + QStringLiteral(" has the listen from an earlier attempt"),
                "findEarlierDelivery");
            co_return EarlierDelivery::found;
        }
    }
    co_return EarlierDelivery::notFound;
}

// The cancellation token is left unnamed, so this step does not react to it.
QCoro::Task<void> LBCompatible1Channel::followUp(TrackWithContext context, CancellationToken) const
{
    const std::optional<QString> noExternalID;
    const ChannelDelivery::StoreFailure storeFailure = co_await ChannelDelivery::storePublication(
        m_dependencies.publicationPersistence, context.listen.id, m_instanceID, noExternalID, lcLBCompatible1Channel);
    // Reported but not thrown: the listen is already on the server, and an exception would make a
    // finished delivery look failed.
    if (storeFailure)
        report(storeFailure.error, context);
}

// Without a token this ends quietly, where `write` throws. Errors of the client pass to the caller
// unreported, and the token is kept.
QCoro::Task<void> LBCompatible1Channel::updateNowPlaying(TrackWithContext context, CancellationToken token) const
{
    const std::optional<QString> userToken = ChannelCredentials::optional(m_keychain, kUserToken);
    if (!userToken)
        co_return;
    const QString baseURL = m_config.value(kBaseURL);
    co_await m_dependencies.client.submitNowPlaying(baseURL, context, *userToken, token);
    logLine(ChannelLogLevel::info,
        listenPrefix(context.listen.id) + QStringLiteral("Updated Now Playing on ") + m_displayName,
        "updateNowPlaying");
}

LBCompatible1ChannelKind::LBCompatible1ChannelKind(Settings *settings, DateGenerator date)
    : m_settings(settings)
    , m_date(std::move(date))
{
}

ChannelKindPointer LBCompatible1ChannelKind::make()
{
    return std::make_shared<LBCompatible1ChannelKind>(&Settings::standard());
}

QString LBCompatible1ChannelKind::defaultDisplayName() const
{
    const QString stored
        = m_settings ? m_settings->value(LegacyChannelSettings::lbCompatible1DisplayName()) : QString();
    return isPresent(stored) ? stored : QStringLiteral("ListenBrainz-compatible");
}

// Reads the keychain of the bare id "lbCompatible", not of an instance such as
// "lbCompatible:CCCC", so the answer does not depend on which instances exist.
bool LBCompatible1ChannelKind::isTypeConfigured() const
{
    if (!m_settings || !isPresent(m_settings->value(LegacyChannelSettings::lbCompatible1BaseURL())))
        return false;
    return ChannelKeychain(ChannelInstanceID(QStringLiteral("lbCompatible"))).string(kUserToken).has_value();
}

QList<ChannelTrackAction> LBCompatible1ChannelKind::trackActions() const
{
    // The registry is looked up when the actions are made and captured by value, so the container
    // in force now decides which instances a later scrobble can use.
    const ChannelRegistry registry = dependency<ChannelRegistry>();
    return { ManualScrobbleAction::make(
        ChannelType::lbCompatible,
        [registry](TrackWithContext context) { return scrobbleThroughAnInstance(registry, std::move(context)); },
        m_settings, m_date) };
}

// The channel gets its own id, name and config by value, so a later change to `instance` does not
// reach it.
ChannelPointer LBCompatible1ChannelKind::makeChannel(
    const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    return std::make_shared<const LBCompatible1Channel>(instance.instanceID, instance.displayName, instance.config,
        context.keychain, LBCompatible1Channel::Dependencies::resolve(context.publications));
}

} // namespace tunestead
