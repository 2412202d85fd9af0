/*
 * Wraps a copy of a bool in a binding that drops writes.
 */
#include "basics/bool_extensions/bool_extensions.h"

namespace tunestead {

Binding<bool> toBinding(bool value)
{
    return Binding<bool>::constant(value);
}

} // namespace tunestead
