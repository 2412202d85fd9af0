#include "basics/custom_protocols/static_setupable.h"

// The module is header-only; this unit checks that the header stands on its own.
