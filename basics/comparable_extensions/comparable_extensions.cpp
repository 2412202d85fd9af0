#include "basics/comparable_extensions/comparable_extensions.h"

// The module is header-only; this unit checks that the header stands on its own.
static_assert(tunestead::clamped(5, tunestead::ClosedRange<int> { 1, 3 }) == 3);
