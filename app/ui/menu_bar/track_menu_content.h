#pragma once

#include "app/channels/track_actions/channel_track_action_provider.h"
#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/track_with_context.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tunestead {

/// What a listen's submenu in the tray menu shows, worked out from the listen and its channels'
/// action groups: which channels get a submenu, a status line or a section, the one-line title
/// row and the facts of the listen. No state; the menu builds it afresh for every row.
struct TrackMenuContent
{
    using ChannelActions = ChannelTrackActionProvider::ChannelActions;

    /// Channels that link to the track: a submenu once their data is ready, a status line before.
    static const QList<ChannelType> &linkChannelTypes();
    /// Channels whose actions post the track or run a workflow: one section each.
    static const QList<ChannelType> &sectionChannelTypes();
    /// Channels whose publications of the listen are listed among its facts.
    static const QList<ChannelType> &publicationChannelTypes();

    /// The groups split as the submenu shows them, each in the provider's order.
    struct Channels
    {
        QList<ChannelActions> readyLinkChannels;
        QList<ChannelActions> checkingLinkChannels;
        QList<ChannelActions> failedLinkChannels;
        QList<ChannelActions> sectionChannels;
    };
    static Channels channels(const QList<ChannelActions> &groups);

    /// The title, with a space and `pendingSign()` while a delivery of the listen is pending or in flight.
    static QString title(const TrackWithContext &track);
    /// "◷", a clock face: the stopwatch sign (U+23F1) is missing from the desktop's default fonts.
    static QChar pendingSign() { return QChar(0x25F7); }
    /// The artist, with " · " and the release year when there is one.
    static QString artistLine(const TrackWithContext &track);
    /// Title and artist line on one line: tray hosts show one line per entry.
    static QString rowText(const TrackWithContext &track);
    /// What a screen reader says of the row while it shows the pending sign: the row's words
    /// with the sign's meaning in words, where a reader would spell out its Unicode name or
    /// drop it; empty otherwise.
    static QString spokenRowText(const TrackWithContext &track);

    struct PublicationEntry
    {
        QString channelName;
        QDateTime publishedAt;
        bool operator==(const PublicationEntry &) const = default;
    };
    /// The listen's publications to the channels of `publicationChannelTypes`, sorted by
    /// channel name as file managers sort names (case-insensitive, numbers by value).
    static QList<PublicationEntry> publicationEntries(
        const TrackWithContext &track, const QString &lbCompatibleDisplayName);
    /// A channel the listen has not reached (yet): its outbox entry failed for good, or waits
    /// after a failed try or for what the channel lacks.
    struct UnreachedEntry
    {
        QString channelName;
        /// The last failure's message, or what the channel lacks.
        QString reason;
        /// The entry is still pending: it goes once the channel can take it.
        bool waiting = false;
        bool operator==(const UnreachedEntry &) const = default;
    };
    /// The listen's outbox entries that did not end delivered, one per instance, sorted as the
    /// publications are; a pending entry without a failure yet is none (it is just not due).
    static QList<UnreachedEntry> unreachedEntries(
        const TrackWithContext &track, const QString &lbCompatibleDisplayName);
    /// "• " + name + ": " + reason, or "• " + name + " (waiting): " + reason.
    static QString unreachedText(const UnreachedEntry &entry);
    /// The type's display name; for lbCompatible the user's name for it when one is set.
    static QString channelDisplayName(ChannelType type, const QString &lbCompatibleDisplayName);

    /// The local time zone's moment in the locale's short date and time ("12/16/26 7:35 AM").
    static QString dateText(const QDateTime &date);
    /// "Recognized: " and the listen's date.
    static QString recognizedText(const TrackWithContext &track);
    /// "• " + name + ": " + date.
    static QString publicationText(const PublicationEntry &entry);
    /// The line as a screen reader says it: without the bullet drawn before it.
    static QString spokenPublicationText(const PublicationEntry &entry);
    /// "Checking " + name + "…".
    static QString checkingText(const QString &channelName);
    /// "Find track on " + name.
    static QString findTrackText(const QString &channelName);
    /// "Copy link" for the plain URL, "Copy Markdown link" for every other copy entry.
    static QString copyLinkText(const QString &subActionID);
};

} // namespace tunestead
