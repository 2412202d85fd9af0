#pragma once

#include "app/ui/channel_pages/rocksky_account_page.h"

namespace tunestead {

/// The settings page of the Rocksky instance: scrobbling on or off, the API key Rocksky accepted,
/// the connected account, its connection test and disconnecting, and automatic scrobbling.
class RockskySettingsPage : public RockskyAccountPage
{
    Q_OBJECT

public:
    RockskySettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    static QString title() { return QStringLiteral("Rocksky"); }
    static QString enableLabel() { return QStringLiteral("Enable Rocksky scrobbling"); }
    static QString hintMarkdown();
    /// The prompt above the key field, linking the Rocksky site's "/apikeys" page.
    static QString entryMarkdown(const QString &siteAddress);

protected:
    QString pageTitle(const ChannelInstance &instance) const override;
    QString enableText(const ChannelInstance &instance) const override;
    Check validator() const override;
    QString entryPromptMarkdown(const ChannelInstance &instance) const override;

private:
    QString m_siteAddress;
};

} // namespace tunestead
