#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tunestead {

/// Lists the user's workflows: the names of the executable files in the workflows folder
/// (hidden files left out), sorted by code point, case-sensitively. A missing folder holds no
/// workflow; a folder that cannot be read throws `ShortcutsError::Kind::listFailed`, after the
/// failure was logged and reported.
class ShortcutsListFetcher
{
public:
    static QCoro::Task<QStringList> fetchWorkflowNames();
    /// The same over `folder`, at once.
    static QStringList workflowNames(const QString &folder);
};

} // namespace tunestead
