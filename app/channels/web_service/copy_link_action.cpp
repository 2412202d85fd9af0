#include "app/channels/web_service/copy_link_action.h"

#include "kit/async/ready_task.h"

namespace tunestead {

namespace CopyLinkAction {

ChannelTrackAction make(QString label, Test isAvailable, Test isEnabled, PageOf page, PasteboardClient pasteboard)
{
    ChannelTrackAction copyLink;
    copyLink.id = QStringLiteral("copyLink");
    copyLink.label = ChannelTrackAction::fixedLabel(std::move(label));
    copyLink.isAvailable = std::move(isAvailable);
    copyLink.isEnabled = std::move(isEnabled);
    copyLink.perform = [](TrackWithContext) { return readyTask(); };
    copyLink.subActions = {
        { QStringLiteral("copyPlainURL"), QStringLiteral("Plain URL"), std::nullopt,
            [page, pasteboard](TrackWithContext context) {
                if (const std::optional<QUrl> url = page(context))
                    pasteboard.setString(url->toString(QUrl::FullyEncoded));
                return readyTask();
            } },
        { QStringLiteral("copyMarkdown"), QStringLiteral("Markdown"), std::nullopt,
            [page, pasteboard](TrackWithContext context) {
                if (const std::optional<QUrl> url = page(context))
                    pasteboard.setString(QLatin1Char('[') + context.track.artist + QStringLiteral(" - ")
                        + context.track.title + QStringLiteral("](") + url->toString(QUrl::FullyEncoded)
                        + QLatin1Char(')'));
                return readyTask();
            } },
    };
    return copyLink;
}

} // namespace CopyLinkAction

} // namespace tunestead
