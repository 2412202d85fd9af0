/*
 * Supplies the Rocksky texts, key check and site link to the account page it derives from, which
 * receives the instance and the send callback. The constructor fixes the site address once, and
 * entryPromptMarkdown() later builds the key page link from it.
 */
#include "app/ui/channel_pages/rocksky_settings_page.h"

#include "app/channels/rocksky/rocksky_client.h"
#include "app/channels/rocksky/rocksky_hosts.h"
#include "app/ui/channel_pages/field_text.h"
#include "kit/deps/dependencies.h"
#include "kit/settings/settings.h"

namespace tunestead {

RockskySettingsPage::RockskySettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : RockskyAccountPage(std::move(instance), std::move(send), environment, hintMarkdown(), parent)
{
    const Settings &settings = environment.settings ? *environment.settings : Settings::standard();
    // Trailing slashes go because entryMarkdown() appends "/apikeys": "host/" would otherwise give
    // "host//apikeys". The address is stored before the sections are added, so a prompt built from
    // then on has it.
    m_siteAddress = withoutTrailingSlashes(settings.value(RockskyHosts::siteURL()).trimmed());
    addAccountSections();
}

QString RockskySettingsPage::hintMarkdown()
{
    return QStringLiteral("Scrobble your recognized tracks to Rocksky. ") + learnMoreLink(QStringLiteral("channel-rocksky"), QStringLiteral("Rocksky"))
        + QStringLiteral("\n\nTrack details from Rocksky are only fetched and stored while this channel is active.");
}

QString RockskySettingsPage::entryMarkdown(const QString &siteAddress)
{
    return QStringLiteral("Enter your Rocksky API key below. You can find it on your [Rocksky API Applications page](")
        + siteAddress + QStringLiteral("/apikeys).");
}

QString RockskySettingsPage::pageTitle(const ChannelInstance &) const
{
    return title();
}

QString RockskySettingsPage::enableText(const ChannelInstance &) const
{
    return enableLabel();
}

// The returned lambda captures nothing, so a running check does not depend on this page. Key and
// token are taken by value and live in the coroutine's frame across the suspension; a failure
// thrown by the client passes through co_await to the caller.
RockskyAccountPage::Check RockskySettingsPage::validator() const
{
    // The client is looked up when the check runs, and kept in the check's frame while it runs.
    return [](QString key, CancellationToken token) -> QCoro::Task<RockskyValidatedUser> {
        const RockskyClient client = dependency<RockskyClient>();
        QCoro::Task<RockskyValidatedUser> checking = client.validateToken(key, token);
        RockskyValidatedUser user = co_await std::move(checking);
        co_return user;
    };
}

QString RockskySettingsPage::entryPromptMarkdown(const ChannelInstance &) const
{
    return entryMarkdown(m_siteAddress);
}

} // namespace tunestead

#include "moc_rocksky_settings_page.cpp"
