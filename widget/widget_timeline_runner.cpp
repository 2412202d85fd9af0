/*
 * Keeps the entry on show in step with the clock. reload() answers a changed record and the timer
 * answers passing time; both end in showEntryDue(), which picks the entry, sets the next wait and
 * emits a signal only if the entry differs.
 */
#include "widget/widget_timeline_runner.h"

#include <algorithm>

namespace tunestead {

WidgetTimelineRunner::WidgetTimelineRunner(NowPlayingProvider provider, QObject *parent)
    : QObject(parent)
    , m_provider(std::move(provider))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &WidgetTimelineRunner::showEntryDue);
}

void WidgetTimelineRunner::reload()
{
    const std::optional<NowPlayingWidgetData> record = m_provider.loadWidgetData();
    // Every change in the data folder arrives here; an unchanged record keeps its timeline.
    if (m_planned && record == m_record)
        return;
    plan(record);
    showEntryDue();
}

void WidgetTimelineRunner::plan(const std::optional<NowPlayingWidgetData> &record)
{
    m_record = record;
    m_timeline = m_provider.timelineFor(record);
    m_planned = true;
}

qsizetype WidgetTimelineRunner::entryIndexAt(const NowPlayingTimeline &timeline, const QDateTime &now)
{
    // An empty timeline also gives 0, so a caller has to check for entries before using the index.
    qsizetype index = 0;
    for (qsizetype i = 1; i < timeline.entries.size(); ++i) {
        if (timeline.entries[i].date <= now)
            index = i;
    }
    return index;
}

void WidgetTimelineRunner::showEntryDue()
{
    if (!m_planned)
        plan(m_provider.loadWidgetData());
    QDateTime now = m_provider.now();
    qsizetype index = entryIndexAt(m_timeline, now);
    // For an empty timeline this compares 0 with -1, so it is not planned again here.
    if (index == m_timeline.entries.size() - 1 && m_timeline.policy == NowPlayingTimeline::ReloadPolicy::atEnd) {
        plan(m_provider.loadWidgetData());
        now = m_provider.now();
        index = entryIndexAt(m_timeline, now);
    }

    m_timer.stop();
    if (const std::optional<QDateTime> next = nextChange()) {
        // Clamped while still 64 bits wide, so the narrowing to int below cannot overflow. If the
        // wait was cut short, the timer comes back here, finds the same entry and waits on.
        const qint64 wait = std::clamp<qint64>(now.msecsTo(*next), 0, kLongestWaitMs);
        m_timer.start(int(wait));
    }

    if (m_timeline.entries.isEmpty() || m_timeline.entries[index] == m_entry)
        return;
    // Stored before the signal, so a slot that calls entry() gets the new one.
    m_entry = m_timeline.entries[index];
    Q_EMIT entryChanged(m_entry);
}

std::optional<QDateTime> WidgetTimelineRunner::nextChange() const
{
    const QDateTime now = m_provider.now();
    for (const NowPlayingEntry &entry : m_timeline.entries) {
        if (entry.date > now)
            return entry.date;
    }
    return std::nullopt;
}

std::optional<int> WidgetTimelineRunner::scheduledWaitMs() const
{
    if (!m_timer.isActive())
        return std::nullopt;
    return m_timer.interval();
}

} // namespace tunestead

#include "moc_widget_timeline_runner.cpp"
