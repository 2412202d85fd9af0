/*
 * Posts a listen as a status on the account in the instance keychain, and offers the matching
 * channel type to the app. A delivery takes two steps on one channel object: write renders and
 * publishes the text and remembers the status identifier under the listen's, then followUp uses it
 * to store the publication. Write settles switch, credentials and text before it calls the client,
 * so those failures cost no request. The channel kind looks for the same two keychain entries.
 */
#include "app/channels/activitypub/activity_pub_channel.h"

#include "app/channels/activitypub/activity_pub_error.h"
#include "app/channels/activitypub/activity_pub_keychain_client.h"
#include "app/channels/activitypub/activity_pub_post_text.h"
#include "app/channels/channel_factory.h"
#include "app/channels/post_dialog_client.h"
#include "app/channels/post_templates/post_template.h"
#include "app/channels/web_service/channel_credentials.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/social_post.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/channels/web_service/web_service_support.h"
#include "basics/diagnosing/log_line.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependency_scope.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcActivityPubChannel, TUNESTEAD_BUNDLE_ID ".ActivityPubChannel")

void logLine(ChannelLogLevel level, const QString &message)
{
    writeChannelLog(lcActivityPubChannel, level, message, "write");
}

// Asks for presence only, not for usable contents: an empty server text passes here, and write
// refuses it later.
bool hasBothEntries(const std::optional<ChannelKeychain> &keychain)
{
    return ChannelCredentials::isPresent(keychain, ActivityPubKeychainClient::accessTokenEntry())
        && ChannelCredentials::isPresent(keychain, ActivityPubKeychainClient::serverURLEntry());
}

} // namespace

ActivityPubChannel::ActivityPubChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
    std::optional<ChannelKeychain> keychain, Dependencies dependencies)
    : InstanceChannel(std::move(instanceID), std::move(displayName), std::move(config), std::move(keychain))
    , m_dependencies(std::move(dependencies))
{
}

bool ActivityPubChannel::isConfigured() const
{
    return hasBothEntries(m_keychain);
}

// The listen's identifier is the namespace and the instance's raw value the name, so the same pair
// gives the same key in any process without being stored. Deriving it differently would make a
// resumed delivery look new to the server.
QString ActivityPubChannel::idempotencyKey(const QUuid &listenID, const ChannelInstanceID &instanceID)
{
    return QUuid::createUuidV5(listenID, instanceID.rawValue).toString(QUuid::WithoutBraces);
}

QCoro::Task<void> ActivityPubChannel::write(TrackWithContext context, CancellationToken) const
{
    const QString prefix = listenPrefix(context.listen.id);
    // Checked before the credentials, so a signed-out instance with auto-posting off succeeds
    // instead of failing.
    if (!SocialPost::isAutoPostEnabled(m_config)) {
        logLine(ChannelLogLevel::info, prefix + QStringLiteral("Auto-posting disabled, skipping"));
        co_return;
    }

    // A locked or absent keyring throws its passing failure here instead of counting as signed out.
    const std::optional<QString> accessToken
        = ChannelCredentials::required(m_keychain, ActivityPubKeychainClient::accessTokenEntry());
    const std::optional<QString> serverText
        = ChannelCredentials::required(m_keychain, ActivityPubKeychainClient::serverURLEntry());
    if (!accessToken || !serverText || serverText->isEmpty())
        throw ActivityPubError::notAuthenticated();
    // Strict parsing still accepts a text without a scheme: "mastodon.example" is a valid relative
    // URL, passes this check and is refused by the client with invalidServerURL.
    const QUrl server(*serverText, QUrl::StrictMode);
    if (!server.isValid())
        throw ActivityPubError::notAuthenticated();

    const SocialPost::AutoPostText post = SocialPost::renderAutoPost(m_config, context);
    if (post.failure)
        throw ActivityPubError::postFailed(*post.failure);
    const QString text = post.text;
    // A missing or unknown value falls back to public. Matching is case-sensitive, so "Unlisted"
    // is posted as public too.
    const ActivityPubPostVisibility visibility
        = activityPubPostVisibility(m_config.value(visibilityKey())).value_or(ActivityPubPostVisibility::public_);

    const QString host = server.host(QUrl::FullyEncoded);
    logLine(ChannelLogLevel::info,
        prefix + QStringLiteral("Posting to ") + (host.isEmpty() ? QStringLiteral("unknown") : host));
    const std::optional<QString> key = idempotencyKey(context.listen.id, m_instanceID);
    QString statusID;
    // Kept so it can be logged and then rethrown as it came: the caller still sees the original
    // type, such as an HttpError with status 422.
    std::exception_ptr failure;
    try {
        statusID = co_await m_dependencies.client.publishPost(server, *accessToken, text, visibility, key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logLine(
            ChannelLogLevel::failure, prefix + QStringLiteral("Post failed: ") + describe(failure));
        std::rethrow_exception(failure);
    }
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Posted successfully (id: ") + statusID + QLatin1Char(')'));
    // Reached only after a successful publish, so a failed one leaves followUp nothing to store.
    m_postedStatuses.remember(context.listen.id, statusID);
}

QCoro::Task<void> ActivityPubChannel::followUp(TrackWithContext context, CancellationToken token) const
{
    // Must run on the channel object that wrote the listen, which holds the identifier. The clock
    // times the waits between tries.
    co_await m_postedStatuses.store(context.listen.id, m_instanceID, m_dependencies.publicationPersistence,
        lcActivityPubChannel, m_dependencies.clock, token);
}

ChannelKindPointer ActivityPubChannelKind::make()
{
    return std::make_shared<ActivityPubChannelKind>();
}

bool ActivityPubChannelKind::isTypeConfigured() const
{
    // No instance is given here, so the keychain is opened under the fixed identifier
    // "activitypub".
    return hasBothEntries(ChannelKeychain(ChannelInstanceID(QStringLiteral("activitypub"))));
}

QList<ChannelTrackAction> ActivityPubChannelKind::trackActions() const
{
    // The label needs the account's handle, so a sign-in without one offers no action either.
    const ActivityPubKeychainClient keychain = dependency<ActivityPubKeychainClient>();
    if (!keychain.isAuthenticated())
        return {};
    const std::optional<QString> handle = keychain.fullHandle();
    if (!handle)
        return {};
    return { PostDialogClient::postAction(
        QStringLiteral("Post to ") + *handle, dependency<PostDialogClient>().showActivityPub) };
}

ChannelPointer ActivityPubChannelKind::makeChannel(
    const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    return std::make_shared<const ActivityPubChannel>(instance.instanceID, instance.displayName, instance.config,
        context.keychain, ActivityPubChannel::Dependencies::resolve(context.publications));
}

} // namespace tunestead
