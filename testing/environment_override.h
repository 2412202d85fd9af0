#pragma once

#include <QByteArray>

namespace tunestead::testing {

/// Sets an environment variable for one scope; the previous value, or its absence, comes back
/// when the override goes away.
class EnvironmentOverride
{
public:
    /// `name` must outlive the override (a string literal does).
    EnvironmentOverride(const char *name, const QByteArray &value);
    ~EnvironmentOverride();
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_previous;
};

} // namespace tunestead::testing
