/*
 * Decides what a track's menu shows and how it is worded, without touching any widget. channels
 * sorts the offered command groups by channel type and by how far the link lookup has come.
 * publicationEntries and unreachedEntries reduce the track's delivery records to sorted lists, and
 * the text functions turn those entries and the track into strings. The functions keep no state
 * between calls, so the same input gives the same lists in the same order.
 */
#include "app/ui/menu_bar/track_menu_content.h"

#include "app/ui/local_time_text.h"

#include "basics/string_extensions/string_extensions.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace tunestead {

namespace {

bool isIn(ChannelType type, const QList<ChannelType> &types)
{
    return types.contains(type);
}

} // namespace

const QList<ChannelType> &TrackMenuContent::linkChannelTypes()
{
    // These types share no member with sectionChannelTypes, so the order of the two tests in
    // channels does not affect where a group lands.
    static const QList<ChannelType> types { ChannelType::appleMusic, ChannelType::deezer, ChannelType::lastfm,
        ChannelType::listenbrainz, ChannelType::lbCompatible, ChannelType::rocksky, ChannelType::spotify };
    return types;
}

const QList<ChannelType> &TrackMenuContent::sectionChannelTypes()
{
    static const QList<ChannelType> types { ChannelType::shortcuts, ChannelType::activitypub, ChannelType::bluesky };
    return types;
}

const QList<ChannelType> &TrackMenuContent::publicationChannelTypes()
{
    static const QList<ChannelType> types { ChannelType::activitypub, ChannelType::bluesky, ChannelType::lastfm,
        ChannelType::listenbrainz, ChannelType::lbCompatible, ChannelType::maloja, ChannelType::rocksky,
        ChannelType::customRocksky };
    return types;
}

// Each output list keeps the order of groups. A group whose type is in neither list, such as
// maloja, is left out, and so is a section channel without actions.
TrackMenuContent::Channels TrackMenuContent::channels(const QList<ChannelActions> &groups)
{
    Channels split;
    for (const ChannelActions &group : groups) {
        if (isIn(group.channelID, linkChannelTypes())) {
            switch (group.enrichmentState) {
            case ChannelEnrichmentState::completed:
                // A completed lookup that brought no actions gives the menu nothing to offer, so
                // the channel is dropped rather than listed as ready.
                if (!group.actions.isEmpty())
                    split.readyLinkChannels.append(group);
                break;
            case ChannelEnrichmentState::notStarted:
            case ChannelEnrichmentState::pending:
            case ChannelEnrichmentState::inProgress:
                // A lookup that has not started counts as being checked, just like one that is
                // waiting or running.
                split.checkingLinkChannels.append(group);
                break;
            case ChannelEnrichmentState::failed:
                split.failedLinkChannels.append(group);
                break;
            }
        } else if (isIn(group.channelID, sectionChannelTypes()) && !group.actions.isEmpty()) {
            split.sectionChannels.append(group);
        }
    }
    return split;
}

QString TrackMenuContent::title(const TrackWithContext &track)
{
    if (track.hasPendingOutboxEntries())
        return track.track.title + u' ' + pendingSign();
    return track.track.title;
}

QString TrackMenuContent::artistLine(const TrackWithContext &track)
{
    // With a year the line reads like "Burial · 2007"; without one it is the artist alone, with no
    // dangling separator.
    if (const auto year = track.releaseYear())
        return track.track.artist + QStringLiteral(" \u00B7 ") + QString::number(*year);
    return track.track.artist;
}

QString TrackMenuContent::rowText(const TrackWithContext &track)
{
    // An ampersand would become a keyboard accelerator in a menu entry.
    QString text = title(track) + QStringLiteral(" \u2014 ") + artistLine(track);
    // Runs on the finished text, so title and artist are both covered: "Now & Then" becomes "Now
    // && Then". Escaping the result again would double the signs once more.
    return text.replace(u'&', QStringLiteral("&&"));
}

QString TrackMenuContent::spokenRowText(const TrackWithContext &track)
{
    // An empty result means nothing is pending. Otherwise the words "delivery pending" stand where
    // rowText has the sign, and ampersands stay single.
    if (!track.hasPendingOutboxEntries())
        return {};
    return track.track.title + QStringLiteral(", delivery pending \u2014 ") + artistLine(track);
}

QString TrackMenuContent::channelDisplayName(ChannelType type, const QString &lbCompatibleDisplayName)
{
    // Only lbCompatible can carry a name of its own; without a present one it falls back to the
    // general display name like the other types.
    if (type == ChannelType::lbCompatible && isPresent(lbCompatibleDisplayName))
        return lbCompatibleDisplayName;
    return displayName(type);
}

QList<TrackMenuContent::PublicationEntry> TrackMenuContent::publicationEntries(
    const TrackWithContext &track, const QString &lbCompatibleDisplayName)
{
    QList<PublicationEntry> entries;
    for (const ChannelPublication &publication : track.publications) {
        const std::optional<ChannelType> type = publication.channelID.channelType();
        // Skips publications whose channel has no known type, as well as types that are not meant
        // for this list.
        if (!type || !isIn(*type, publicationChannelTypes()))
            continue;
        entries.append({ channelDisplayName(*type, lbCompatibleDisplayName), publication.publishedAt });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Compares digits as numbers, so "Server 2" sorts before "Server 10".
    collator.setNumericMode(true);
    // The stable sort keeps entries with equal names, such as two instances of one channel type,
    // in the order of track.publications.
    std::stable_sort(entries.begin(), entries.end(), [&collator](const PublicationEntry &a, const PublicationEntry &b) {
        return collator.compare(a.channelName, b.channelName) < 0;
    });
    return entries;
}

QList<TrackMenuContent::UnreachedEntry> TrackMenuContent::unreachedEntries(
    const TrackWithContext &track, const QString &lbCompatibleDisplayName)
{
    // Filled completely before any entry is judged, because a completed entry may come after a
    // failed one for the same channel. It holds raw channel ids, not types, so one instance's
    // delivery does not hide another's failure.
    QSet<QString> delivered;
    for (const ChannelOutbox &entry : track.outboxEntries) {
        if (entry.status == OutboxStatus::completed)
            delivered.insert(entry.channelID.rawValue);
    }
    // A publication counts as delivered even if the outbox entry for that channel says failed.
    for (const ChannelPublication &publication : track.publications)
        delivered.insert(publication.channelID.rawValue);
    QList<UnreachedEntry> entries;
    QSet<QString> listed;
    for (const ChannelOutbox &entry : track.outboxEntries) {
        const QString instance = entry.channelID.rawValue;
        const std::optional<ChannelType> type = entry.channelID.channelType();
        if (!type || delivered.contains(instance) || listed.contains(instance))
            continue;
        // Completed entries were ruled out above through delivered, so anything but failed is
        // still to be delivered.
        const bool waiting = entry.status != OutboxStatus::failed;
        // A waiting entry without an error text has nothing to tell yet. It is skipped before
        // listed is updated, so a later failed entry for the same channel can still appear.
        if (waiting && !isPresent(entry.errorMessage.value_or(QString())))
            continue;
        listed.insert(instance);
        // The first entry that qualifies speaks for its channel. "Not delivered" can only appear
        // for a failed entry with no message set, since waiting ones were checked for text above.
        entries.append({ channelDisplayName(*type, lbCompatibleDisplayName),
            entry.errorMessage.value_or(QStringLiteral("Not delivered")), waiting });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(entries.begin(), entries.end(), [&collator](const UnreachedEntry &a, const UnreachedEntry &b) {
        return collator.compare(a.channelName, b.channelName) < 0;
    });
    return entries;
}

QString TrackMenuContent::unreachedText(const UnreachedEntry &entry)
{
    // A waiting entry reads like "• Last.fm (waiting): timeout", a failed one like "• Last.fm:
    // timeout".
    return QStringLiteral("\u2022 ") + entry.channelName
        + (entry.waiting ? QStringLiteral(" (waiting): ") : QStringLiteral(": ")) + entry.reason;
}

QString TrackMenuContent::dateText(const QDateTime &date)
{
    return LocalTimeText::dateTime(date);
}

QString TrackMenuContent::recognizedText(const TrackWithContext &track)
{
    return QStringLiteral("Recognized: ") + dateText(track.listen.recognizedAt);
}

QString TrackMenuContent::publicationText(const PublicationEntry &entry)
{
    // The visible line is the spoken one with a bullet in front, so the two can't drift apart.
    return QStringLiteral("\u2022 ") + spokenPublicationText(entry);
}

QString TrackMenuContent::spokenPublicationText(const PublicationEntry &entry)
{
    return entry.channelName + QStringLiteral(": ") + dateText(entry.publishedAt);
}

QString TrackMenuContent::checkingText(const QString &channelName)
{
    return QStringLiteral("Checking ") + channelName + QStringLiteral("\u2026");
}

QString TrackMenuContent::findTrackText(const QString &channelName)
{
    return QStringLiteral("Find track on ") + channelName;
}

QString TrackMenuContent::copyLinkText(const QString &subActionID)
{
    // Any id other than copyPlainURL gets the Markdown wording, so a further kind of copy entry
    // would need its own case here.
    return subActionID == u"copyPlainURL" ? QStringLiteral("Copy link") : QStringLiteral("Copy Markdown link");
}

} // namespace tunestead
