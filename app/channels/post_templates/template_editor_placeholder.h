#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tunestead {

/// One placeholder of a post template: the token name, its label and the text it stands for.
struct TemplateEditorPlaceholder
{
    /// The name written between "{{" and "}}"; the record's identity.
    QString id;
    /// The label of the editor's chip and completion entry.
    QString displayName;
    /// Absent when the listen has no such data.
    std::optional<QString> value;

    bool operator==(const TemplateEditorPlaceholder &) const = default;
};

/// Ordered, with distinct ids: the rendering order and the order of the editor's chips.
using TemplateEditorPlaceholders = QList<TemplateEditorPlaceholder>;

} // namespace tunestead
