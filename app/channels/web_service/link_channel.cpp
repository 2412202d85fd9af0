/*
 * Implements channel types that deliver nothing and only offer links. The kind turns its traits
 * into an open and a copy action, both driven by the same link function, and makes channels whose
 * write finishes at once.
 */
#include "app/channels/web_service/link_channel.h"

#include "app/channels/web_service/open_link_action.h"
#include "app/persistence/database/channel_instance.h"
#include "kit/async/ready_task.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

LinkChannel::LinkChannel(ChannelInstanceID instanceID, ChannelType type, QString displayName)
    : m_instanceID(std::move(instanceID))
    , m_type(type)
    , m_displayName(std::move(displayName))
{
}

QCoro::Task<void> LinkChannel::write(TrackWithContext, CancellationToken) const
{
    return readyTask();
}

LinkChannelKind::LinkChannelKind(LinkChannelTraits traits)
    : m_traits(std::move(traits))
{
}

QList<ChannelTrackAction> LinkChannelKind::trackActions() const
{
    // Copied out of the traits so that the actions hold their own function and do not depend on
    // this kind staying alive.
    const CopyLinkAction::PageOf link = m_traits.link;
    // The link is worked out anew for each track asked about; nothing is cached between this test
    // and the action itself.
    const CopyLinkAction::Test hasLink = [link](const TrackWithContext &context) { return link(context).has_value(); };
    const CopyLinkAction::Test always = [](const TrackWithContext &) { return true; };
    return {
        OpenLinkAction::make(m_traits.openLabel, hasLink, always, link, dependency<OpenURLClient>()),
        CopyLinkAction::make(m_traits.copyLabel, hasLink, always, link, dependency<PasteboardClient>()),
    };
}

ChannelPointer LinkChannelKind::makeChannel(const ChannelInstance &instance, const ChannelBuildContext &) const
{
    return std::make_shared<const LinkChannel>(instance.instanceID, m_traits.type, instance.displayName);
}

} // namespace tunestead
