#pragma once

#include "kit/deps/source_location.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tunestead {

/// A runtime issue: something that is not an error of the running program but a mistake of
/// the code around it (a test reaching a dependency it did not override, a test store whose
/// expectations were not met). In tests an issue fails the running test; in the application
/// it is logged.
struct Issue
{
    enum class Kind {
        general,
        /// An operation of a dependency's test value was called; `description` is its name,
        /// "Client.operation".
        unimplementedCall,
    };

    Kind kind = Kind::general;
    QString description;
    QByteArray file;
    int line = 0;

    /// One line for logs and test output.
    QString text() const;
};

void reportIssue(const QString &description, SourceLocation location = SourceLocation::current());
void reportIssue(Issue issue);

/// Where issues go when no `IssueCapture` takes them. Without a reporter they are logged as
/// warnings. The test main installs one that fails the running test. An empty function
/// removes it. Answers the reporter it replaces.
using IssueReporter = std::function<void(const Issue &)>;
IssueReporter setIssueReporter(IssueReporter reporter);

/// Takes the issues reported while it lives, from any thread, instead of the reporter, so a
/// test can expect an issue and check it. Captures nest: the innermost one takes them.
///
///     IssueCapture capture;
///     client.markFailed(id);
///     QCOMPARE(capture.descriptions(), QStringList{u"OutboxPersistence.markFailed"_s});
class IssueCapture
{
public:
    IssueCapture();
    ~IssueCapture();
    IssueCapture(const IssueCapture &) = delete;
    IssueCapture &operator=(const IssueCapture &) = delete;

    QList<Issue> issues() const;
    QStringList descriptions() const;
    int count() const;
    void clear();

private:
    friend void reportIssue(Issue issue);
    void add(const Issue &issue);

    QList<Issue> m_issues;
};

} // namespace tunestead
