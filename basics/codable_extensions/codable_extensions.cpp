/*
 * Defines the logging category and the critical message with which toJSON reports an encoding
 * error.
 */
#include "basics/codable_extensions/codable_extensions.h"

namespace tunestead {

Q_LOGGING_CATEGORY(lcCodableExtensions, TUNESTEAD_BUNDLE_ID ".CodableExtensions")

namespace detail {

void logEncodingError(const QString &description)
{
    // Passed as an argument, a percent sign in the description is not read as a format.
    qCCritical(lcCodableExtensions, "Error encoding to JSON: %s", qUtf8Printable(description));
}

} // namespace detail

} // namespace tunestead
