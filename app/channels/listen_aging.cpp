/*
 * Fixes each listen's recognition time on the steady clock at the first call; later calls ignore
 * both wall-clock arguments.
 */
#include "app/channels/listen_aging.h"

#include <algorithm>

namespace tunestead {

Duration ListenAging::age(const QUuid &listenID, const QDateTime &recognizedAt, const QDateTime &wallNow, Duration now)
{
    auto found = m_births.find(listenID);
    if (found == m_births.end()) {
        // Recognized 90 s before `wallNow` with `now` at 1000 s, the birth becomes 910 s. A
        // recognition time in the future counts as age zero.
        const Duration byWall = std::max(Duration(recognizedAt.msecsTo(wallNow)), Duration::zero());
        found = m_births.insert(listenID, { now - byWall, now });
    }
    return now - found->recognizedAt;
}

void ListenAging::keepOnly(const QSet<QUuid> &waiting, Duration since)
{
    for (auto it = m_births.begin(); it != m_births.end();) {
        if (it->metAt < since && !waiting.contains(it.key()))
            it = m_births.erase(it);
        else
            ++it;
    }
}

} // namespace tunestead
