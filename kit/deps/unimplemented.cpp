/*
 * Builds the error's message once as bytes it owns, so `what()` needs no conversion, and passes
 * unimplemented calls on to `reportIssue`.
 */
#include "kit/deps/unimplemented.h"

namespace tunestead {

UnimplementedDependencyError::UnimplementedDependencyError(QString name)
    : m_name(std::move(name))
    , m_what(QStringLiteral("Unimplemented: '%1'").arg(m_name).toUtf8())
{
}

void reportUnimplementedCall(const QString &name, SourceLocation location)
{
    reportIssue(Issue{Issue::Kind::unimplementedCall, name, QByteArray(location.file_name()), int(location.line())});
}

} // namespace tunestead
