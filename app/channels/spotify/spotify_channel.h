#pragma once

#include "app/channels/channel_kind.h"
#include "app/channels/spotify/oauth_token_provider.h"
#include "app/channels/spotify/spotify_client.h"
#include "app/channels/web_service/instance_channel.h"
#include "kit/async/generators.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace tunestead {

/// The channel of a Spotify instance. It publishes nothing (a listen sent to it is dropped):
/// a like saves the track to the user's Spotify library and an unlike removes it, both through
/// the track's Spotify enrichment (its `externalID` is the Spotify track ID) and the instance's
/// token provider.
class SpotifyChannel : public InstanceChannel
{
public:
    SpotifyChannel(ChannelInstanceID instanceID, QString displayName, TextMap config, ChannelKeychain keychain,
        std::shared_ptr<const OAuthTokenProvider> tokenProvider, SpotifyClient client);

    ChannelType channelType() const override { return ChannelType::spotify; }
    bool isConfigured() const override;

    /// Does nothing and succeeds.
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;
    /// Saves the track to the library; without a Spotify track ID it does nothing. Fails with
    /// the token provider's `OAuthTokenError` or the library request's error.
    QCoro::Task<void> like(TrackWithContext context, CancellationToken token = {}) const override;
    /// Removes the track from the library, in the same way.
    QCoro::Task<void> unlike(TrackWithContext context, CancellationToken token = {}) const override;

    /// "clientID", "clientSecret", "accessToken" and "refreshToken" can all be read and none is
    /// empty. An expired access token still counts.
    static bool hasStoredCredentials(const ChannelKeychain &keychain);
    /// The new tokens for `refreshToken`, with the instance's stored client ID (`notConfigured`
    /// without one); they expire `expiresIn` seconds after `date()`.
    static QCoro::Task<OAuthTokenProvider::TokenResult> refreshTokens(QString refreshToken, ChannelKeychain keychain,
        SpotifyClient client, DateGenerator date = DateGenerator::live());
    /// A provider over the instance's three token entries that refreshes through `client`.
    static std::shared_ptr<OAuthTokenProvider> makeTokenProvider(
        ChannelKeychain keychain, SpotifyClient client, DateGenerator date = DateGenerator::live());

    /// The link of the track's Spotify enrichment, whatever its status.
    static std::optional<QUrl> trackPage(const TrackWithContext &context);
    /// The Spotify track ID of the track's Spotify enrichment.
    static std::optional<QString> spotifyTrackID(const TrackWithContext &context);

    const std::shared_ptr<const OAuthTokenProvider> &tokenProvider() const { return m_tokenProvider; }

private:
    QCoro::Task<void> changeLibrary(TrackWithContext context, bool save, CancellationToken token) const;

    ChannelKeychain m_instanceKeychain;
    std::shared_ptr<const OAuthTokenProvider> m_tokenProvider;
    SpotifyClient m_client;
};

/// The Spotify channel type: one instance, "spotify". Install it with `InstalledChannelKinds`
/// (see channel_factory.h): `SpotifyChannelKind::make()`.
class SpotifyChannelKind : public ChannelKind
{
public:
    /// `client` is what the channels and their token providers reach Spotify through.
    explicit SpotifyChannelKind(SpotifyClient client, DateGenerator date = DateGenerator::live());
    /// Over the container's client.
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::spotify; }
    QString defaultDisplayName() const override { return QStringLiteral("Spotify"); }
    /// `SpotifyChannel::hasStoredCredentials` of the "spotify" keychain.
    bool isTypeConfigured() const override;
    /// "open" ("Show track on Spotify") and "copyLink" ("Copy Spotify track link", with
    /// "copyPlainURL" and "copyMarkdown"), offered when the Spotify enrichment has a link.
    QList<ChannelTrackAction> trackActions() const override;
    /// The channel with the instance's token provider, one per instance, kept across rebuilds
    /// so two refreshes never race on one keychain.
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

private:
    SpotifyClient m_client;
    DateGenerator m_date;
};

} // namespace tunestead
