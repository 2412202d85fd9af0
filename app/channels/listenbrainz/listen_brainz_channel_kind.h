#pragma once

#include "app/channels/channel_kind.h"
#include "app/channels/output_channel.h"
#include "kit/async/generators.h"

#include <QUrl>

namespace tunestead {

class Settings;

/// The ListenBrainz channel type: one instance, "listenbrainz". Install it with
/// `InstalledChannelKinds` (see channel_factory.h).
class ListenBrainzChannelKind : public ChannelKind
{
public:
    /// `settings` (the site address and the publish delay) must outlive the kind; `date` is the
    /// manual scrobble's clock.
    explicit ListenBrainzChannelKind(Settings *settings, DateGenerator date = DateGenerator::live());
    /// Over the application's settings and the live date.
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::listenbrainz; }
    QString defaultDisplayName() const override { return QStringLiteral("ListenBrainz"); }
    /// The "listenbrainz" keychain holds a readable "userToken".
    bool isTypeConfigured() const override;
    /// "open", "copyLink" (with "copyPlainURL" and "copyMarkdown") and "scrobble".
    QList<ChannelTrackAction> trackActions() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

    /// The site's search page for the track: "/search/" with "search_term" = artist "title" and
    /// "search_type" = "track".
    static QUrl searchPage(const QUrl &site, const QString &artist, const QString &title);

private:
    Settings *m_settings;
    DateGenerator m_date;
};

} // namespace tunestead
