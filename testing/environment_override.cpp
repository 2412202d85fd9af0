/*
 * Remembers in the constructor whether the variable was set, so that the destructor can unset it
 * again rather than leave it empty.
 */
#include "testing/environment_override.h"

#include <QtGlobal>

namespace tunestead::testing {

EnvironmentOverride::EnvironmentOverride(const char *name, const QByteArray &value)
    : m_name(name)
    , m_had(qEnvironmentVariableIsSet(name))
    , m_previous(qgetenv(name))
{
    qputenv(name, value);
}

EnvironmentOverride::~EnvironmentOverride()
{
    if (m_had)
        qputenv(m_name, m_previous);
    else
        qunsetenv(m_name);
}

} // namespace tunestead::testing
