/*
 * Builds the copy action with its two submenu entries and the Markdown text one of them copies.
 * Both entries ask for the page when they are triggered, so the copied link belongs to the track
 * passed in then, and an absent page leaves the pasteboard as it was.
 */
#include "app/channels/web_service/copy_link_action.h"

#include "kit/async/ready_task.h"

namespace tunestead {

namespace CopyLinkAction {

namespace {

QString escapedText(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // The backslash is escaped too, or one at the end of a title would cancel the closing
        // bracket. "Song [Live]" becomes "Song \[Live\]".
        if (c == u'\\' || c == u'[' || c == u']' || c == u'(' || c == u')')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

QString markdownLink(const TrackWithContext &context, const QUrl &url)
{
    QString target = url.toString(QUrl::FullyEncoded);
    // Full encoding leaves parentheses alone, and a closing one could end the link target.
    // Replacing them after encoding keeps the new percent signs from being encoded again: "/a_(b)"
    // becomes "/a_%28b%29".
    target.replace(u'(', QStringLiteral("%28")).replace(u')', QStringLiteral("%29"));
    return u'[' + escapedText(context.track.artist) + QStringLiteral(" - ") + escapedText(context.track.title)
        + QStringLiteral("](") + target + u')';
}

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
                    pasteboard.setString(markdownLink(context, *url));
                return readyTask();
            } },
    };
    return copyLink;
}

} // namespace CopyLinkAction

} // namespace tunestead
