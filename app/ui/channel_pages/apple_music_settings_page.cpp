/*
 * Gives the shared channel page frame its Apple Music hint and an object name; the page adds no
 * widgets of its own.
 */
#include "app/ui/channel_pages/apple_music_settings_page.h"

namespace tunestead {

QString AppleMusicSettingsPage::hintText()
{
    return QStringLiteral("When enabled, recognized tracks will show an *Open in Apple Music* action in their menu "
                          "(if the track is known to Apple Music). ")
        + learnMoreLink(QStringLiteral("channel-apple-music"), QStringLiteral("Apple Music"));
}

// hintText() is static, so it can be called for the base class before this object is built.
AppleMusicSettingsPage::AppleMusicSettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(std::move(instance), std::move(send), environment, hintText(), parent)
{
    setObjectName(QStringLiteral("appleMusicPage"));
}

} // namespace tunestead

#include "moc_apple_music_settings_page.cpp"
