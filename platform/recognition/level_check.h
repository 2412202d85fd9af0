#pragma once

#include <QtGlobal>

#include <span>

namespace tunestead {

/// Whether a sample holds anything worth recognizing. Pure silence is answered as no match
/// without asking the service: nothing to recognize, no quota spent.
struct LevelCheck
{
    /// Peaks below this (about -50 dBFS of 16-bit audio) count as silence.
    static constexpr int silenceThreshold = 100;

    /// The largest magnitude in `samples`; 0 for none.
    static int peak(std::span<const qint16> samples);
    static bool isSilent(std::span<const qint16> samples) { return peak(samples) < silenceThreshold; }
};

} // namespace tunestead
