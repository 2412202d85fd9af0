/*
 * Supplies the Deezer page's hint and object name and leaves the rest of the page to the frame it
 * derives from.
 */
#include "app/ui/channel_pages/deezer_settings_page.h"

namespace tunestead {

QString DeezerSettingsPage::hintText()
{
    // The last sentence is a paragraph of its own.
    return QStringLiteral("When enabled, recognized tracks will show an *Open in Deezer* action in their menu (if the "
                          "track is found on Deezer). No Deezer account required. ")
        + learnMoreLink(QStringLiteral("channel-deezer"), QStringLiteral("Deezer"))
        + QStringLiteral("\n\nTrack details from Deezer are only fetched and stored while this channel is active.");
}

// The hint is needed as an argument before the base is constructed, which works because hintText()
// is static and uses no member.
DeezerSettingsPage::DeezerSettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(std::move(instance), std::move(send), environment, hintText(), parent)
{
    setObjectName(QStringLiteral("deezerPage"));
}

} // namespace tunestead

#include "moc_deezer_settings_page.cpp"
