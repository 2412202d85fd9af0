/*
 * Tracks a failure count and the end of the current wait per entry. recordFailure() sets both,
 * while isDue() and nextEnd() compare the end with a `now` that must come from the same clock. An
 * entry whose wait has passed keeps its count until forget(), so its next failure brings the
 * longer delay.
 */
#include "app/channels/delivery_backoff.h"

#include <algorithm>
#include <array>

namespace tunestead {

Duration DeliveryBackoff::delayAfter(int failures)
{
    using std::chrono::minutes;
    static const std::array<Duration, 5> steps { minutes(1), minutes(2), minutes(5), minutes(10), minutes(30) };
    // Failure 1 gives index 0, one minute; failure 7 is clamped to 5 and gives index 4, thirty
    // minutes.
    const int index = std::clamp(failures, 1, int(steps.size())) - 1;
    return steps[std::size_t(index)];
}

Duration DeliveryBackoff::recordFailure(const QUuid &entryID, Duration now)
{
    Wait &wait = m_waits[entryID];
    ++wait.failures;
    const Duration delay = delayAfter(wait.failures);
    wait.notBefore = now + delay;
    return delay;
}

bool DeliveryBackoff::isDue(const QUuid &entryID, Duration now) const
{
    const auto found = m_waits.constFind(entryID);
    return found == m_waits.constEnd() || found->notBefore <= now;
}

std::optional<Duration> DeliveryBackoff::nextEnd(Duration now) const
{
    std::optional<Duration> earliest;
    for (const Wait &wait : m_waits) {
        if (wait.notBefore > now && (!earliest || wait.notBefore < *earliest))
            earliest = wait.notBefore;
    }
    return earliest;
}

void DeliveryBackoff::forget(const QUuid &entryID)
{
    m_waits.remove(entryID);
}

int DeliveryBackoff::failures(const QUuid &entryID) const
{
    return m_waits.value(entryID).failures;
}

} // namespace tunestead
