/*
 * Turns a listen into one Bluesky post and renews the login when the server reports the session as
 * expired. write checks the switch and the stored entries, renders and measures the text, derives
 * the record key and calls the client; a tokenExpired failure goes on to recover, which obtains
 * new tokens and posts the same text under the same key. The resulting URI is kept in m_posted,
 * from where followUp passes it to the publication store, so write has to succeed on the same
 * channel object first. The channel kind at the end reports whether an account is stored, offers
 * the manual post action and builds channels.
 */
#include "app/channels/bluesky/bluesky_channel.h"

#include "app/channels/bluesky/bluesky_error.h"
#include "app/channels/bluesky/bluesky_keychain_client.h"
#include "app/channels/bluesky_templates.h"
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

Q_LOGGING_CATEGORY(lcBlueskyChannel, TUNESTEAD_BUNDLE_ID ".BlueskyChannel")

void logLine(ChannelLogLevel level, const QString &message)
{
    writeChannelLog(lcBlueskyChannel, level, message, "write");
}

// The instance check and the type check share this test, so both count an account as configured on
// the same two entries. A missing app password or refresh token does not matter here.
bool hasBothEntries(const std::optional<ChannelKeychain> &keychain)
{
    return ChannelCredentials::isPresent(keychain, bluesky_keys::accessToken())
        && ChannelCredentials::isPresent(keychain, bluesky_keys::handle());
}

// Rethrows the stored exception just to learn its type. Anything that is not a BlueskyError counts
// as no match, so a foreign failure does not start a re-auth in write.
bool isKind(const std::exception_ptr &failure, BlueskyError::Kind kind)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BlueskyError &error) {
        return error.kind() == kind;
    } catch (...) {
        return false;
    }
}

/// Only a refusal of the credentials themselves, or an account taken down, ends the connection.
bool endsTheAccount(const BlueskyError &error)
{
    // The text is searched as well as the name, so a takedown the server reports under another
    // error name still ends the account.
    const QString &name = error.serverError();
    return name == u"AuthenticationRequired" || name == u"AccountTakedown"
        || error.text().contains(u"Account has been taken down");
}

} // namespace

BlueskyChannel::BlueskyChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
    std::optional<ChannelKeychain> keychain, Dependencies dependencies)
    : InstanceChannel(std::move(instanceID), std::move(displayName), std::move(config), std::move(keychain))
    , m_dependencies(std::move(dependencies))
{
}

bool BlueskyChannel::isConfigured() const
{
    return hasBothEntries(m_keychain);
}

QCoro::Task<void> BlueskyChannel::write(TrackWithContext context, CancellationToken) const
{
    const QString prefix = listenPrefix(context.listen.id);
    // Read before the keychain, so a listen with posting switched off is finished without touching
    // the credentials.
    if (!SocialPost::isAutoPostEnabled(m_config)) {
        logLine(ChannelLogLevel::info, prefix + QStringLiteral("Auto-posting disabled, skipping"));
        co_return;
    }
    // A locked or absent keyring throws its passing failure here instead of counting as signed out.
    const std::optional<QString> accessToken = ChannelCredentials::required(m_keychain, bluesky_keys::accessToken());
    const std::optional<QString> handle = ChannelCredentials::required(m_keychain, bluesky_keys::handle());
    if (!accessToken || !handle)
        throw BlueskyError::of(BlueskyError::Kind::notAuthenticated);

    const QString postTemplate = BlueskyTemplates::autoTemplate(m_config);
    const SocialPost::AutoPostText post = SocialPost::renderAutoPost(postTemplate, context);
    if (post.failure)
        throw BlueskyError::postFailed(*post.failure);
    const QString text = post.text;
    // Measured before any request is made. An empty text would fail here too, because the limits
    // ask for at least one grapheme.
    if (!isWithinBlueskyPostLimits(text))
        throw BlueskyError::postFailed(QStringLiteral("Post exceeds limits (graphemes: %1/300, bytes: %2/3000)")
                                           .arg(blueskyGraphemeCount(text))
                                           .arg(text.toUtf8().size()));

    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Posting to Bluesky"));
    // Time, listen id and instance id are the same when a listen is delivered again, so the key is
    // too. recover receives this very key.
    const QString recordKey = blueskyRecordKey(context.listen.recognizedAt, context.listen.id, m_instanceID.rawValue);
    QString uri;
    // co_await is not allowed inside a catch block, so the exception is carried out of it and
    // examined afterwards.
    std::exception_ptr failure;
    try {
        const std::optional<QString> key = recordKey;
        uri = co_await m_dependencies.client.createPost(text, key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only an expired session is worth a renewal. Other failures, such as a rate limit or a
        // refused text, reach the caller unchanged.
        if (!isKind(failure, BlueskyError::Kind::tokenExpired)) {
            logLine(ChannelLogLevel::failure,
                prefix + QStringLiteral("Post failed: ") + describe(failure));
            std::rethrow_exception(failure);
        }
        uri = co_await recover(prefix, text, recordKey);
        logLine(ChannelLogLevel::info, prefix + QStringLiteral("Posted after re-auth (uri: ") + uri + u')');
    } else {
        logLine(ChannelLogLevel::info, prefix + QStringLiteral("Posted successfully (uri: ") + uri + u')');
    }
    // Reached only when one of the two attempts returned a URI, so a failed write leaves nothing
    // for followUp to publish.
    m_posted.remember(context.listen.id, uri);
}

// Obtains a new session, then posts once more. The second post is not guarded: if it fails with
// tokenExpired again, that error leaves write as it is and no further round begins.
QCoro::Task<QString> BlueskyChannel::recover(QString prefix, QString text, QString recordKey) const
{
    logLine(ChannelLogLevel::failure, prefix + QStringLiteral("Post failed: token expired, attempting re-auth"));
    const BlueskyClient &client = m_dependencies.client;
    bool refreshed = false;
    // A refresh that fails for whatever reason, network trouble included, just leads on to the app
    // password. Its exception is dropped.
    try {
        co_await client.refreshSession();
        refreshed = true;
    } catch (...) {
    }
    if (!refreshed) {
        const std::optional<QString> handle = ChannelCredentials::optional(m_keychain, bluesky_keys::handle());
        const std::optional<QString> password = ChannelCredentials::optional(m_keychain, bluesky_keys::appPassword());
        // With no refresh and no password there is no way left to renew the session, so the
        // credentials go and the caller sees tokenExpired.
        if (!handle || !password) {
            logLine(ChannelLogLevel::failure, prefix + QStringLiteral("No app password stored, clearing credentials"));
            co_await ChannelCredentials::clear(m_keychain);
            throw BlueskyError::of(BlueskyError::Kind::tokenExpired);
        }
        BlueskySession session;
        std::exception_ptr failure;
        try {
            session = co_await client.login(*handle, *password);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A login costs the credentials only when it is a loginFailed that endsTheAccount
            // recognises. A network error, a rate limit or a refusal such as "InvalidRequest"
            // keeps them, so a later delivery can try again.
            bool ends = false;
            try {
                std::rethrow_exception(failure);
            } catch (const BlueskyError &error) {
                ends = error.kind() == BlueskyError::Kind::loginFailed && endsTheAccount(error);
            } catch (...) {
            }
            if (ends) {
                logLine(ChannelLogLevel::failure,
                    prefix + QStringLiteral("Re-auth failed with auth error, clearing credentials"));
                co_await ChannelCredentials::clear(m_keychain);
                throw BlueskyError::of(BlueskyError::Kind::tokenExpired);
            }
            logLine(ChannelLogLevel::failure,
                prefix + QStringLiteral("Re-auth failed, preserving credentials: ")
                    + describe(failure));
            std::rethrow_exception(failure);
        }
        // The handle and app password are not in this list because the login has just used the
        // stored ones. The server address is, since the login may have found a different server
        // than the one stored.
        if (m_keychain) {
            const std::pair<QString, QString> entries[] = {
                { bluesky_keys::accessToken(), session.accessToken },
                { bluesky_keys::refreshToken(), session.refreshToken },
                { bluesky_keys::did(), session.did },
                { bluesky_keys::serviceURL(), session.serviceURL },
            };
            try {
                // The first entry that cannot be saved ends the loop and leaves the later ones as
                // they were. The failure is logged and the post is still tried.
                for (const auto &[key, value] : entries)
                    co_await m_keychain->set(value, key);
            } catch (const std::exception &error) {
                logLine(ChannelLogLevel::failure,
                    prefix + QStringLiteral("Failed to persist refreshed tokens to keychain: ")
                        + QString::fromUtf8(error.what()));
            }
        }
    }
    logLine(ChannelLogLevel::info, prefix + QStringLiteral("Re-authenticated, retrying post"));
    const std::optional<QString> key = recordKey;
    // If the first attempt did reach the server, the unchanged key lets createPost find that
    // record and return its URI.
    QString uri = co_await client.createPost(text, key);
    co_return uri;
}

QCoro::Task<void> BlueskyChannel::followUp(TrackWithContext context, CancellationToken token) const
{
    co_await m_posted.store(context.listen.id, m_instanceID, m_dependencies.publicationPersistence, lcBlueskyChannel,
        m_dependencies.clock, token);
}

ChannelKindPointer BlueskyChannelKind::make()
{
    return std::make_shared<BlueskyChannelKind>();
}

// There is no channel instance at this level, so the keychain of the one fixed instance id is
// opened directly.
bool BlueskyChannelKind::isTypeConfigured() const
{
    return hasBothEntries(ChannelKeychain(blueskyInstanceID()));
}

QList<ChannelTrackAction> BlueskyChannelKind::trackActions() const
{
    const BlueskyKeychainClient keychain = dependency<BlueskyKeychainClient>();
    const std::optional<QString> handle = keychain.handle();
    // Either entry missing means no action is offered. The check also makes it valid to
    // dereference the handle below.
    if (!keychain.accessToken() || !handle)
        return {};
    return { PostDialogClient::postAction(
        QStringLiteral("Post to @") + *handle, dependency<PostDialogClient>().showBluesky) };
}

ChannelPointer BlueskyChannelKind::makeChannel(
    const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    // The constructor takes id, name and config by value, so a later change to the instance
    // reaches posting only through a newly built channel.
    return std::make_shared<const BlueskyChannel>(instance.instanceID, instance.displayName, instance.config,
        context.keychain, BlueskyChannel::Dependencies::resolve(context.publications));
}

} // namespace tunestead
