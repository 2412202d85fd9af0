#pragma once

#include <QString>

#include <optional>

namespace tunestead {

/// Where the confirmation of a heard song stands: idle, or confirming a candidate that has been
/// heard `matchCount` times in a row, after `attempts` candidates (counting 1, 2, then 1 again).
struct ConfirmationState
{
    struct Confirming
    {
        /// The recognition service's identifier of the candidate (or a random key for an item
        /// without one).
        QString shazamID;
        int matchCount = 0;
        int attempts = 0;

        bool operator==(const Confirming &) const = default;
    };

    /// Absent while idle.
    std::optional<Confirming> confirming;

    static ConfirmationState idle() { return {}; }
    static ConfirmationState confirmingState(QString shazamID, int matchCount, int attempts)
    {
        return { Confirming { std::move(shazamID), matchCount, attempts } };
    }
    bool isIdle() const { return !confirming; }

    bool operator==(const ConfirmationState &) const = default;
};

} // namespace tunestead
