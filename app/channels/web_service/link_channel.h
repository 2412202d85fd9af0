#pragma once

#include "app/channels/channel_kind.h"
#include "app/channels/output_channel.h"
#include "app/channels/web_service/copy_link_action.h"

namespace tunestead {

/// What tells one link-only channel type from another: the Apple Music and Deezer types only
/// open a track's page on their service and copy its link.
struct LinkChannelTraits
{
    ChannelType type = ChannelType::appleMusic;
    /// The type's own name ("Apple Music").
    QString name;
    /// "Show track in Apple Music".
    QString openLabel;
    /// "Copy Apple Music track link".
    QString copyLabel;
    /// The track's page on the service, if it has one.
    CopyLinkAction::PageOf link;
};

/// The channel of a link-only instance: always configured, no configuration, and every
/// operation does nothing.
class LinkChannel : public OutputChannel
{
public:
    LinkChannel(ChannelInstanceID instanceID, ChannelType type, QString displayName);

    ChannelInstanceID instanceID() const override { return m_instanceID; }
    ChannelType channelType() const override { return m_type; }
    QString displayName() const override { return m_displayName; }
    bool isConfigured() const override { return true; }
    TextMap config() const override { return {}; }
    QCoro::Task<void> write(TrackWithContext context, CancellationToken token = {}) const override;

private:
    ChannelInstanceID m_instanceID;
    ChannelType m_type;
    QString m_displayName;
};

/// A link-only channel type: always configured; its track actions, offered while the track has
/// a link, are "open" (only web addresses are opened) and "copyLink" with its plain-URL and
/// Markdown entries.
class LinkChannelKind : public ChannelKind
{
public:
    explicit LinkChannelKind(LinkChannelTraits traits);

    ChannelType channelType() const override { return m_traits.type; }
    QString defaultDisplayName() const override { return m_traits.name; }
    bool isTypeConfigured() const override { return true; }
    /// Over the container's URL opener and pasteboard, made anew at each call.
    QList<ChannelTrackAction> trackActions() const override;
    /// Keeps the instance's identifier and display name only.
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

private:
    LinkChannelTraits m_traits;
};

} // namespace tunestead
