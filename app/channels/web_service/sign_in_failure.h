#pragma once

#include <QString>

#include <exception>

namespace tunestead {

/// What a failure of a sign-in says of itself, the text the sign-in features judge before they
/// show it: network failures in the system's words ("Could not connect to the server.", "The
/// network connection was lost.", ...), channel and keychain errors by their message, other errors by what().
QString signInFailureDescription(const std::exception_ptr &failure);

} // namespace tunestead
