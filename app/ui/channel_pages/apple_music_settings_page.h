#pragma once

#include "app/ui/channel_pages/channel_page_frame.h"

namespace tunestead {

/// The settings page of the Apple Music link channel: the enable switch and its hint, nothing
/// more (the channel takes no credentials and no options).
class AppleMusicSettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    AppleMusicSettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    static QString title() { return QStringLiteral("Apple Music"); }
    static QString enableLabel() { return QStringLiteral("Enable Apple Music actions"); }
    static QString hintText();

protected:
    QString pageTitle(const ChannelInstance &) const override { return title(); }
    QString enableText(const ChannelInstance &) const override { return enableLabel(); }
};

} // namespace tunestead
