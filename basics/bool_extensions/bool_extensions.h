#pragma once

#include "basics/bool_extensions/binding.h"

namespace tunestead {

/// A constant binding: always reads `value` and ignores writes.
Binding<bool> toBinding(bool value);

} // namespace tunestead
