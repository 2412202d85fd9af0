#pragma once

#include <exception>

namespace tunestead {

/// The changelog resource of the application could not be read.
class ChangelogWindowError : public std::exception
{
public:
    enum class Kind
    {
        fileMissing,
    };

    explicit ChangelogWindowError(Kind kind = Kind::fileMissing)
        : m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }
    const char *what() const noexcept override { return "ChangelogWindowError.fileMissing"; }

    bool operator==(const ChangelogWindowError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace tunestead
