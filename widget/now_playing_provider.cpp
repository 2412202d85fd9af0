/*
 * Turns the stored record and the current time into the entries the widget shows. Each request
 * loads the record afresh through the environment; the fixed sample and empty entries are cached
 * in mutable members. Planning and the staleness test are static functions of their arguments, so
 * they depend on no stored state.
 */
#include "widget/now_playing_provider.h"

#include "kit/settings/application_paths.h"
#include "widget/shared_widget_data_reader.h"

#include <memory>

namespace tunestead {

NowPlayingProvider::Environment NowPlayingProvider::Environment::live()
{
    // The lambda shares ownership of the reader, so copies of the environment load through one
    // reader.
    auto reader = std::make_shared<SharedWidgetDataReader>(ApplicationPaths::sharedSuiteFilePath());
    return { [reader] { return reader->load(); }, DateGenerator::live() };
}

NowPlayingProvider::NowPlayingProvider(Environment environment)
    : m_environment(std::move(environment))
{
}

NowPlayingEntry NowPlayingProvider::placeholder() const
{
    if (!m_placeholder)
        m_placeholder = NowPlayingEntry::makePlaceholder(now());
    return *m_placeholder;
}

const NowPlayingEntry &NowPlayingProvider::emptyEntry() const
{
    if (!m_empty)
        m_empty = NowPlayingEntry::makeEmpty(now());
    return *m_empty;
}

NowPlayingEntry NowPlayingProvider::snapshot(bool isPreview) const
{
    return isPreview ? placeholder() : currentEntry();
}

NowPlayingEntry NowPlayingProvider::currentEntry() const
{
    const std::optional<NowPlayingWidgetData> record = loadWidgetData();
    if (!record)
        return emptyEntry();
    // Read once, so the entry's date and its staleness refer to the same instant.
    const QDateTime date = now();
    return NowPlayingEntry::fromRecord(*record, date, isStale(record->recognizedAt, date));
}

NowPlayingTimeline NowPlayingProvider::buildTimeline() const
{
    return timelineFor(loadWidgetData());
}

NowPlayingTimeline NowPlayingProvider::timelineFor(const std::optional<NowPlayingWidgetData> &record) const
{
    // The empty entry is made only when it is needed, as the first use fixes its date.
    return timeline(record, now(), record ? NowPlayingEntry() : emptyEntry());
}

std::optional<NowPlayingWidgetData> NowPlayingProvider::loadWidgetData() const
{
    return m_environment.loadWidgetData ? m_environment.loadWidgetData() : std::nullopt;
}

bool NowPlayingProvider::isStale(const QDateTime &recognizedAt, const QDateTime &date)
{
    // The bound is inclusive: 899 seconds after recognition is fresh, 900 is stale.
    return date >= recognizedAt.addSecs(NowPlayingEntry::kStaleThresholdSeconds);
}

NowPlayingTimeline NowPlayingProvider::timeline(
    const std::optional<NowPlayingWidgetData> &record, const QDateTime &now, const NowPlayingEntry &empty)
{
    if (!record)
        return { { empty }, NowPlayingTimeline::ReloadPolicy::never };

    NowPlayingTimeline timeline;
    timeline.policy = NowPlayingTimeline::ReloadPolicy::atEnd;
    const QDateTime staleMoment = record->recognizedAt.addSecs(NowPlayingEntry::kStaleThresholdSeconds);
    if (now < staleMoment) {
        timeline.entries.append(NowPlayingEntry::fromRecord(*record, now, false));
        // Heard 600 seconds ago, a track goes stale in 300 seconds, so these entries fall 300,
        // 1200, 3000, 7500 and 14700 seconds from `now`.
        for (const qint64 offset : kStaleEntryOffsets)
            timeline.entries.append(NowPlayingEntry::fromRecord(*record, staleMoment.addSecs(offset), true));
    } else {
        timeline.entries.append(NowPlayingEntry::fromRecord(*record, now, true));
        for (const qint64 offset : kStaleEntryOffsets) {
            // Offset 0 would repeat the entry for `now` appended above. The steps count from `now`
            // here, not from the stale moment, which may be long past.
            if (offset > 0)
                timeline.entries.append(NowPlayingEntry::fromRecord(*record, now.addSecs(offset), true));
        }
    }
    return timeline;
}

} // namespace tunestead
