#pragma once

#include "app/channels/channel_track_action.h"
#include "app/channels/web_service/pasteboard_client.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace tunestead {

/// The "copyLink" track action of the channel types whose listens have a page on the service.
namespace CopyLinkAction {

using Test = std::function<bool(const TrackWithContext &)>;
using PageOf = std::function<std::optional<QUrl>(const TrackWithContext &)>;

/// Identifier "copyLink", `label`, no symbol; it does nothing itself and holds the submenu:
/// "copyPlainURL" ("Plain URL") puts the page's absolute URL on `pasteboard`, "copyMarkdown"
/// ("Markdown") puts `markdownLink(context, URL)`. Without a page neither copies anything.
ChannelTrackAction make(QString label, Test isAvailable, Test isEnabled, PageOf page, PasteboardClient pasteboard);

/// "[" + artist + " - " + title + "](" + URL + ")", with backslashes, brackets and parentheses of
/// artist and title escaped and the URL's parentheses percent-encoded, so that no title ends the
/// link early or makes another one.
QString markdownLink(const TrackWithContext &context, const QUrl &url);

} // namespace CopyLinkAction

} // namespace tunestead
