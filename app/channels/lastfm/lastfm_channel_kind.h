#pragma once

#include "app/channels/channel_kind.h"
#include "app/channels/lastfm/lastfm_client.h"
#include "app/channels/output_channel.h"
#include "kit/async/generators.h"

namespace tunestead {

class Settings;

/// The Last.fm channel type: one instance, "lastfm". Install it with `InstalledChannelKinds`
/// (see channel_factory.h): `LastFMChannelKind::make()`.
class LastFMChannelKind : public ChannelKind
{
public:
    /// `settings` (the publish delay of the manual scrobble) must outlive the kind; `date` is the
    /// manual scrobble's clock; `client` decides whether the build can reach Last.fm at all.
    LastFMChannelKind(Settings *settings, LastFMClient client, DateGenerator date = DateGenerator::live());
    /// Over the application's settings, the container's client and the live date.
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::lastfm; }
    QString defaultDisplayName() const override { return QStringLiteral("Last.fm"); }
    /// The build has an API key and shared secret, and the "lastfm" keychain holds a readable "sessionKey".
    bool isTypeConfigured() const override;
    /// "open", "copyLink" (with "copyPlainURL" and "copyMarkdown") and "scrobble".
    QList<ChannelTrackAction> trackActions() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

private:
    Settings *m_settings;
    LastFMClient m_client;
    DateGenerator m_date;
};

} // namespace tunestead
