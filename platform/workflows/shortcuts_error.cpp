/*
 * Turns a kind and a text into the user-facing description once, in the constructor, and keeps its
 * UTF-8 form for `what()`. Each member is made from those declared before it, so their order in
 * the class matters; `what()` points into a member, valid while the error lives.
 */
#include "platform/workflows/shortcuts_error.h"

namespace tunestead {

namespace {

QString describeShortcutsError(ShortcutsError::Kind kind, const QString &text)
{
    switch (kind) {
    case ShortcutsError::Kind::listFailed:
        return QStringLiteral("Failed to list workflows: ") + text;
    case ShortcutsError::Kind::workflowNotFound:
        return QStringLiteral("Workflow '") + text + QStringLiteral("' not found");
    case ShortcutsError::Kind::executionFailed:
    case ShortcutsError::Kind::launchFailed:
        return QStringLiteral("Workflow execution failed: ") + text;
    }
    return text;
}

} // namespace

ShortcutsError::ShortcutsError(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_description(describeShortcutsError(m_kind, m_text))
    , m_what(m_description.toUtf8())
{
}

} // namespace tunestead
