#pragma once

#include "app/channels/channel_kind.h"
#include "app/channels/output_channel.h"
#include "kit/async/generators.h"

namespace tunestead {

class Settings;

/// The Rocksky channel type: one instance, "rocksky". Install it with `InstalledChannelKinds`.
class RockskyChannelKind : public ChannelKind
{
public:
    /// `settings` (the publish delay) must outlive the kind.
    explicit RockskyChannelKind(Settings *settings, DateGenerator date = DateGenerator::live());
    static ChannelKindPointer make();

    ChannelType channelType() const override { return ChannelType::rocksky; }
    QString defaultDisplayName() const override { return QStringLiteral("Rocksky"); }
    bool isTypeConfigured() const override;
    /// "open", "copyLink" (with "copyPlainURL" and "copyMarkdown") and "scrobble".
    QList<ChannelTrackAction> trackActions() const override;
    ChannelPointer makeChannel(const ChannelInstance &instance, const ChannelBuildContext &context) const override;

private:
    Settings *m_settings;
    DateGenerator m_date;
};

} // namespace tunestead
