/*
 * Makes timeline entries and turns an entry's track identifier into a deep link. The three
 * factories start from a default entry and fill in only what their case knows, so an optional left
 * alone reads as absent. `widgetURL()` relies on that: entries without a `trackID` yield no link.
 */
#include "widget/now_playing_entry.h"

#include "kit/async/generators.h"

using namespace Qt::StringLiterals;

namespace tunestead {

NowPlayingEntry NowPlayingEntry::makePlaceholder(const QDateTime &now)
{
    NowPlayingEntry entry;
    entry.date = now;
    entry.recognizedAt = now;
    entry.title = u"Harbour Lights"_s;
    entry.artist = u"The Quiet Tides"_s;
    entry.albumTitle = u"Northern Shore"_s;
    entry.releaseYear = 2011;
    return entry;
}

NowPlayingEntry NowPlayingEntry::makeEmpty(const QDateTime &now)
{
    NowPlayingEntry entry;
    entry.date = now;
    // The texts and optionals stay unset, so this flag is what marks the entry.
    entry.isEmpty = true;
    return entry;
}

NowPlayingEntry NowPlayingEntry::fromRecord(const NowPlayingWidgetData &record, const QDateTime &date, bool isStale)
{
    NowPlayingEntry entry;
    entry.date = date;
    entry.title = record.title;
    entry.artist = record.artist;
    entry.artworkData = record.artworkData;
    entry.releaseYear = record.releaseYear;
    entry.albumTitle = record.albumTitle;
    entry.recognizedAt = record.recognizedAt;
    entry.trackID = record.trackID;
    // Taken as given: the caller must have compared `date` with `recognizedAt`.
    entry.isStale = isStale;
    return entry;
}

std::optional<QUrl> NowPlayingEntry::widgetURL() const
{
    if (!trackID)
        return std::nullopt;
    // The application's scheme; its URL router takes the host "widget" and the path "/open".
    const QUrl url(u"tunestead-beta://widget/open?trackID="_s + uuidString(*trackID), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace tunestead
