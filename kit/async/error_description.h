#pragma once

#include <QString>

#include <exception>

namespace tunestead {

/// An error that carries a plain text for logs beside its `what()` (which many errors keep for
/// the user-facing message).
class DescribedError
{
public:
    virtual ~DescribedError() = default;
    virtual QString description() const = 0;
};

/// The error as log lines write it: a `DescribedError` by its description, any other exception
/// by its `what()`.
QString describe(const std::exception &error);
/// As above; "no error" for a null pointer and "unknown error" for a throw of anything else.
QString describe(const std::exception_ptr &error);

} // namespace tunestead
