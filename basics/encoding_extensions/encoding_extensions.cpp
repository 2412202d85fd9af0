#include "basics/encoding_extensions/encoding_extensions.h"

// The module is header-only; this unit checks that the header stands on its own.
