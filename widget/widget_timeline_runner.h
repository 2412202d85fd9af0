#pragma once

#include "widget/now_playing_provider.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <optional>

namespace tunestead {

/// Plays the provider's timeline: shows the entry whose date has come and sets a single-shot
/// timer for the next one. A timeline that ends with the policy "at end" is planned again when
/// its last entry comes up, so the staleness label never freezes. GUI thread.
class WidgetTimelineRunner : public QObject
{
    Q_OBJECT

public:
    /// The longest single wait. Long waits are split, so a suspended machine or a changed clock
    /// is noticed within this time, and a date far ahead never overflows the timer.
    static constexpr qint64 kLongestWaitMs = 15 * 60 * 1000;

    explicit WidgetTimelineRunner(NowPlayingProvider provider, QObject *parent = nullptr);

    /// Reads the record again (the shared suite changed) and plans a new timeline when it differs
    /// from the one being played, or when nothing is played yet.
    void reload();
    /// Shows the entry that is due now and sets the timer for the next; the timer calls it.
    void showEntryDue();

    const NowPlayingEntry &entry() const { return m_entry; }
    const NowPlayingTimeline &timeline() const { return m_timeline; }
    /// The date of the next entry; none when the timeline has no later entry and is not planned
    /// again.
    std::optional<QDateTime> nextChange() const;
    /// The timer's wait in milliseconds while it runs.
    std::optional<int> scheduledWaitMs() const;

    /// The index of the entry shown at `now`: the last one whose date has come (the first when
    /// none has).
    static qsizetype entryIndexAt(const NowPlayingTimeline &timeline, const QDateTime &now);

Q_SIGNALS:
    void entryChanged(const tunestead::NowPlayingEntry &entry);

private:
    void plan(const std::optional<NowPlayingWidgetData> &record);

    NowPlayingProvider m_provider;
    std::optional<NowPlayingWidgetData> m_record;
    NowPlayingTimeline m_timeline;
    NowPlayingEntry m_entry;
    bool m_planned = false;
    QTimer m_timer;
};

} // namespace tunestead
