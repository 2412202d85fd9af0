#pragma once

#include "kit/async/clock.h"

#include <QHash>
#include <QUuid>

#include <optional>

namespace tunestead {

/// How long an outbox entry waits after passing failures (no connection, a time-out, the service
/// offline, the keyring locked): 1, 2, 5, 10 and then 30 minutes after each further one. Kept in
/// memory only: after a restart every entry is tried again at the first pass.
class DeliveryBackoff
{
public:
    /// The wait after the `failures`-th failure in a row (1 or more).
    static Duration delayAfter(int failures);

    /// Counts a passing failure of the entry at `now` and answers the wait it starts.
    Duration recordFailure(const QUuid &entryID, Duration now);
    /// Whether the entry may be tried at `now`.
    bool isDue(const QUuid &entryID, Duration now) const;
    /// The earliest end of a wait still running at `now`; none when no wait ends after it.
    std::optional<Duration> nextEnd(Duration now) const;
    /// The entry ended or was delivered: no wait any more.
    void forget(const QUuid &entryID);
    int failures(const QUuid &entryID) const;

private:
    struct Wait
    {
        int failures = 0;
        Duration notBefore {};
    };
    QHash<QUuid, Wait> m_waits;
};

} // namespace tunestead
