#pragma once

#include "basics/widget_data/now_playing_widget_data.h"
#include "kit/async/generators.h"
#include "widget/now_playing_entry.h"

#include <QList>

#include <functional>
#include <optional>

namespace tunestead {

/// A planned sequence of entries, each shown from its date until the next one's.
struct NowPlayingTimeline
{
    enum class ReloadPolicy
    {
        /// Stands until the shared record changes.
        never,
        /// Planned again from the moment its last entry comes up, so the staleness label keeps
        /// advancing.
        atEnd,
    };

    QList<NowPlayingEntry> entries;
    ReloadPolicy policy = ReloadPolicy::never;

    bool operator==(const NowPlayingTimeline &) const = default;
};

/// Answers the widget's requests for entries: the sample entry, a snapshot, the current entry
/// and the whole timeline, from the shared record and the injected date.
class NowPlayingProvider
{
public:
    /// Seconds after the stale moment at which the staleness label steps on: 0, 15 minutes,
    /// 45 minutes, 2 hours and 4 hours.
    static constexpr qint64 kStaleEntryOffsets[] = { 0, 900, 2700, 7200, 14400 };

    struct Environment
    {
        /// The stored record; none when nothing readable is stored. Never throws.
        std::function<std::optional<NowPlayingWidgetData>()> loadWidgetData;
        DateGenerator now;

        /// The shared suite of the data folder and the wall clock.
        static Environment live();
    };

    explicit NowPlayingProvider(Environment environment);

    /// The sample entry, whatever is stored.
    NowPlayingEntry placeholder() const;
    /// The sample entry for a preview (a gallery of widgets), else `currentEntry()`.
    NowPlayingEntry snapshot(bool isPreview) const;
    /// The entry for this moment.
    NowPlayingEntry currentEntry() const;
    /// The timeline from this moment.
    NowPlayingTimeline buildTimeline() const;
    /// The timeline of `record` from this moment.
    NowPlayingTimeline timelineFor(const std::optional<NowPlayingWidgetData> &record) const;
    std::optional<NowPlayingWidgetData> loadWidgetData() const;
    QDateTime now() const { return m_environment.now(); }
    /// The entry of the empty state, made on first use and reused (its date is that moment).
    const NowPlayingEntry &emptyEntry() const;

    /// The timeline of `record` planned at `now`; `empty` when there is no record.
    static NowPlayingTimeline timeline(
        const std::optional<NowPlayingWidgetData> &record, const QDateTime &now, const NowPlayingEntry &empty);
    /// Whether a track recognized at `recognizedAt` is stale at `date`.
    static bool isStale(const QDateTime &recognizedAt, const QDateTime &date);

private:
    Environment m_environment;
    // The two fixed entries, made once on first use.
    mutable std::optional<NowPlayingEntry> m_placeholder;
    mutable std::optional<NowPlayingEntry> m_empty;
};

} // namespace tunestead
