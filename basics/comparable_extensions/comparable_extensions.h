#pragma once

#include <algorithm>
#include <concepts>

namespace tunestead {

/// The values from `lowerBound` to `upperBound`, both included.
template<typename T> struct ClosedRange
{
    T lowerBound;
    T upperBound;
};

/// The value kept within the range: first raised to the lower bound, then capped at the upper.
template<std::totally_ordered T> constexpr T clamped(const T &value, const ClosedRange<T> &range)
{
    return std::min(std::max(value, range.lowerBound), range.upperBound);
}

} // namespace tunestead
