/*
 * Tracks both extremes of the samples as int, because negating the lowest 16-bit value, -32768,
 * would overflow qint16.
 */
#include "platform/recognition/level_check.h"

#include <algorithm>

namespace tunestead {

int LevelCheck::peak(std::span<const qint16> samples)
{
    int lowest = 0;
    int highest = 0;
    for (const qint16 sample : samples) {
        lowest = std::min<int>(lowest, sample);
        highest = std::max<int>(highest, sample);
    }
    return std::max(highest, -lowest);
}

} // namespace tunestead
