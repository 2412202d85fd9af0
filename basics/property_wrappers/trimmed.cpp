/*
 * Runs each incoming text through trimmedWhitespaceAndNewlines() before storing it, both at
 * creation and in the setter.
 */
#include "basics/property_wrappers/trimmed.h"

#include "basics/string_extensions/string_extensions.h"

namespace tunestead {

Trimmed::Trimmed(const QString &wrappedValue)
    : m_value(trimmedWhitespaceAndNewlines(wrappedValue))
{
}

void Trimmed::setWrappedValue(const QString &value)
{
    m_value = trimmedWhitespaceAndNewlines(value);
}

} // namespace tunestead
