#pragma once

#include <type_traits>

namespace tunestead {

/// A type with a one-time, type-level set-up, `static void setup()`. A type that claims the
/// protocol must supply it: the requirement is checked when the program is compiled, so there
/// is no default that could fail at run time.
///
///     static_assert(StaticSetupable<AudioBackend>);
template<typename T>
concept StaticSetupable = requires
{
    T::setup();
}
&&std::is_void_v<decltype(T::setup())>;

} // namespace tunestead
