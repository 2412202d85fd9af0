/*
 * Turns likes and unlikes into changes of the user's Spotify library, and builds the channels that
 * do it. A like takes the track ID from the enrichment, awaits an access token from the provider
 * and only then sends the request. The provider calls back into `refreshTokens` when it needs a
 * new token, and asks `isRevokedGrant` what a failure means. `makeChannel` ties these together and
 * lets the rebuilt channels of an instance share one provider.
 */
#include "app/channels/spotify/spotify_channel.h"

#include "app/channels/channel_factory.h"
#include "app/channels/spotify/spotify_keychain_client.h"
#include "app/channels/web_service/copy_link_action.h"
#include "app/channels/web_service/open_link_action.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

namespace {

using Keys = SpotifyKeychainClient;

// Rethrows to learn the type, so `failure` must not be null. Anything but a `SpotifyError` gives
// false: a dropped connection must not count as a refused grant, which would cost the user the
// stored tokens.
bool isRevokedGrant(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SpotifyError &error) {
        return error.isRevokedGrant();
    } catch (...) {
    }
    return false;
}

// Looks at the link only, so an action can be offered for a track whose Spotify ID is missing.
bool hasTrackPage(const TrackWithContext &context)
{
    return SpotifyChannel::trackPage(context).has_value();
}

} // namespace

// The base is initialised first and gets a copy of `keychain`; the member then takes the original
// by move. Moving it in the base call would leave the member empty-handed.
SpotifyChannel::SpotifyChannel(ChannelInstanceID instanceID, QString displayName, TextMap config,
    ChannelKeychain keychain, std::shared_ptr<const OAuthTokenProvider> tokenProvider, SpotifyClient client)
    : InstanceChannel(std::move(instanceID), std::move(displayName), std::move(config), keychain)
    , m_instanceKeychain(std::move(keychain))
    , m_tokenProvider(std::move(tokenProvider))
    , m_client(std::move(client))
{
}

bool SpotifyChannel::isConfigured() const
{
    return hasStoredCredentials(m_instanceKeychain);
}

bool SpotifyChannel::hasStoredCredentials(const ChannelKeychain &keychain)
{
    return SpotifyCredentials::areStored(keychain);
}

// Empty both when the track has no Spotify enrichment and when the enrichment has no link.
std::optional<QUrl> SpotifyChannel::trackPage(const TrackWithContext &context)
{
    const auto enrichment = context.enrichments.constFind(ChannelType::spotify);
    if (enrichment == context.enrichments.constEnd())
        return std::nullopt;
    return enrichment->url;
}

std::optional<QString> SpotifyChannel::spotifyTrackID(const TrackWithContext &context)
{
    const auto enrichment = context.enrichments.constFind(ChannelType::spotify);
    if (enrichment == context.enrichments.constEnd())
        return std::nullopt;
    return enrichment->externalID;
}

QCoro::Task<void> SpotifyChannel::write(TrackWithContext, CancellationToken) const
{
    co_return;
}

QCoro::Task<void> SpotifyChannel::like(TrackWithContext context, CancellationToken token) const
{
    co_await changeLibrary(std::move(context), true, std::move(token));
}

QCoro::Task<void> SpotifyChannel::unlike(TrackWithContext context, CancellationToken token) const
{
    co_await changeLibrary(std::move(context), false, std::move(token));
}

// The ID is checked before a token is asked for, so a track without one fails with `noResult` and
// causes no refresh.
QCoro::Task<void> SpotifyChannel::changeLibrary(TrackWithContext context, bool save, CancellationToken token) const
{
    const std::optional<QString> trackID = spotifyTrackID(context);
    // Not found on Spotify (or not looked up yet): the library is not changed, and the user is told.
    if (!trackID)
        throw SpotifyError::noResult();
    // Copies: the channel may be rebuilt while the token is awaited.
    const std::shared_ptr<const OAuthTokenProvider> provider = m_tokenProvider;
    const SpotifyClient client = m_client;
    const QString accessToken = co_await provider->validToken();
    // Refers into the local `client`, which lives in the coroutine's frame until the request has
    // ended.
    const auto &change = save ? client.saveToLibrary : client.removeFromLibrary;
    QCoro::Task<void> request = change(*trackID, accessToken, context.track.id, token);
    co_await std::move(request);
}

// The parameters are taken by value because a coroutine keeps its own copies across each wait,
// while references could outlive what they name.
QCoro::Task<OAuthTokenProvider::TokenResult> SpotifyChannel::refreshTokens(
    QString refreshToken, ChannelKeychain keychain, SpotifyClient client, DateGenerator date)
{
    const std::optional<QString> clientID = keychain.string(Keys::clientIDEntry());
    if (!clientID)
        throw SpotifyError::notConfigured();
    // No caller's cancellation token goes in: several likes may wait for the same refresh, and one
    // that is cancelled must not end it for the others.
    QCoro::Task<SpotifyAPI::TokenResponse> call = client.refreshToken(std::move(refreshToken), *clientID, {});
    const SpotifyAPI::TokenResponse response = co_await std::move(call);
    // Read after the answer has come. An answer at 12:00:00 with 3600 seconds gives an expiry of
    // 13:00:00. A generator without a function falls back to the system clock.
    const QDateTime now = date.generate ? date() : QDateTime::currentDateTimeUtc();
    co_return OAuthTokenProvider::TokenResult { response.accessToken, response.refreshToken,
        now.addSecs(response.expiresIn) };
}

// The handler holds copies, so the provider can outlive the channel and the kind that asked for
// it.
std::shared_ptr<OAuthTokenProvider> SpotifyChannel::makeTokenProvider(
    ChannelKeychain keychain, SpotifyClient client, DateGenerator date)
{
    auto handler = [keychain, client, date](
                       QString refreshToken) { return refreshTokens(std::move(refreshToken), keychain, client, date); };
    return std::make_shared<OAuthTokenProvider>(keychain,
        OAuthTokenProvider::CredentialKeys {
            Keys::accessTokenEntry(), Keys::refreshTokenEntry(), Keys::tokenExpiresAtEntry() },
        std::move(handler), isRevokedGrant, date);
}

// A generator without a function is replaced by the live one here, so `m_date` can be called.
SpotifyChannelKind::SpotifyChannelKind(SpotifyClient client, DateGenerator date)
    : m_client(std::move(client))
    , m_date(date.generate ? std::move(date) : DateGenerator::live())
{
}

ChannelKindPointer SpotifyChannelKind::make()
{
    return std::make_shared<SpotifyChannelKind>(dependency<SpotifyClient>());
}

bool SpotifyChannelKind::isTypeConfigured() const
{
    return SpotifyChannel::hasStoredCredentials(ChannelKeychain(ChannelInstanceID(QStringLiteral("spotify"))));
}

QList<ChannelTrackAction> SpotifyChannelKind::trackActions() const
{
    // Looked up on each call, so both clients must be registered before the actions are asked for.
    const OpenURLClient opener = dependency<OpenURLClient>();
    const PasteboardClient pasteboard = dependency<PasteboardClient>();

    const ChannelTrackAction open = OpenLinkAction::make(
        QStringLiteral("Show track on Spotify"), hasTrackPage, [](const TrackWithContext &) { return true; },
        &SpotifyChannel::trackPage, opener);

    const ChannelTrackAction copyLink = CopyLinkAction::make(
        QStringLiteral("Copy Spotify track link"), hasTrackPage, [](const TrackWithContext &) { return true; },
        &SpotifyChannel::trackPage, pasteboard);
    return { open, copyLink };
}

ChannelPointer SpotifyChannelKind::makeChannel(
    const ChannelInstance &instance, const ChannelBuildContext &context) const
{
    const ChannelKeychain keychain = context.keychain;
    const SpotifyClient client = m_client;
    const DateGenerator date = m_date;
    std::shared_ptr<OAuthTokenProvider> provider;
    // With collaborators, a rebuild gets back the provider stored under the instance ID, and with
    // it any refresh under way. Without them each channel gets its own, and two channels could
    // refresh at once.
    if (context.collaborators) {
        provider = context.collaborators->obtain<OAuthTokenProvider>(instance.instanceID,
            [keychain, client, date] { return SpotifyChannel::makeTokenProvider(keychain, client, date); });
    } else {
        provider = SpotifyChannel::makeTokenProvider(keychain, client, date);
    }
    return std::make_shared<const SpotifyChannel>(
        instance.instanceID, instance.displayName, instance.config, keychain, std::move(provider), client);
}

} // namespace tunestead
