#pragma once

#include <cstdint>

namespace tunestead {

/// Where a call was written, for issues and logs. A stand-in for `std::source_location` with
/// its interface: libstdc++ 12 builds that one on `__builtin_source_location()`, which clang 14
/// lacks, while GCC and clang both have the builtins used here. As a default argument,
/// `SourceLocation::current()` names the caller's file and line, as the standard one does.
class SourceLocation
{
public:
    static constexpr SourceLocation current(const char *file = __builtin_FILE(),
                                            const char *function = __builtin_FUNCTION(),
                                            std::uint_least32_t line = __builtin_LINE()) noexcept
    {
        SourceLocation location;
        location.m_file = file;
        location.m_function = function;
        location.m_line = line;
        return location;
    }

    constexpr const char *file_name() const noexcept { return m_file; }
    constexpr const char *function_name() const noexcept { return m_function; }
    constexpr std::uint_least32_t line() const noexcept { return m_line; }

private:
    const char *m_file = "";
    const char *m_function = "";
    std::uint_least32_t m_line = 0;
};

} // namespace tunestead
