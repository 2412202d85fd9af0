#pragma once

#include "app/ui/channel_pages/channel_page_frame.h"

namespace tunestead {

/// The settings page of the Deezer link channel: the enable switch and its hint. While the
/// channel is on, listens are looked up on Deezer (no account needed).
class DeezerSettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    DeezerSettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    static QString title() { return QStringLiteral("Deezer"); }
    static QString enableLabel() { return QStringLiteral("Enable Deezer actions"); }
    static QString hintText();

protected:
    QString pageTitle(const ChannelInstance &) const override { return title(); }
    QString enableText(const ChannelInstance &) const override { return enableLabel(); }
};

} // namespace tunestead
