#pragma once

#include "kit/async/clock.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUuid>

namespace tunestead {

/// How long each waiting listen has aged, for the publish delay. The wall clock tells a listen's
/// age once, when it is first met; from then on the clock that setting the wall clock leaves
/// alone does. So a clock set back holds no listen that was due, and one set forward sends no
/// listen before its delay has really passed. Kept in memory only: after a restart the stored
/// recognition times are all there is.
class ListenAging
{
public:
    /// The age of the listen at `now`; met for the first time, what the wall clock says, never
    /// less than nothing. A listen is best met as it is saved, when both clocks agree on it.
    Duration age(const QUuid &listenID, const QDateTime &recognizedAt, const QDateTime &wallNow, Duration now);
    /// Forgets the listens met before `since` that are not in `waiting`.
    void keepOnly(const QSet<QUuid> &waiting, Duration since);

private:
    struct Birth
    {
        /// When the listen was recognized, on the steady clock.
        Duration recognizedAt {};
        /// When this aging first met it.
        Duration metAt {};
    };
    QHash<QUuid, Birth> m_births;
};

} // namespace tunestead
