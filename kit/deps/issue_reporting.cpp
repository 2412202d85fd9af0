/*
 * Sends each reported issue to one of three places: the innermost live capture, otherwise the
 * installed reporter, otherwise the log. One registry, shared by the whole process, holds the
 * reporter and the stack of captures. Its mutex also guards the list inside each capture, so
 * reporting threads and reading tests agree on one lock.
 */
#include "kit/deps/issue_reporting.h"

#include <QLoggingCategory>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcIssues, TUNESTEAD_BUNDLE_ID ".Issues")

struct IssueRegistry
{
    std::recursive_mutex mutex;
    IssueReporter reporter;
    std::vector<IssueCapture *> captures;
};

IssueRegistry &issueRegistry()
{
    // Built on first use, which C++ makes thread-safe, so reporting also works from static
    // initialisers.
    static IssueRegistry instance;
    return instance;
}
} // namespace

QString Issue::text() const
{
    if (kind == Kind::unimplementedCall)
        return QStringLiteral("Unimplemented: '%1'").arg(description);
    return description;
}

void reportIssue(const QString &description, SourceLocation location)
{
    reportIssue(Issue{Issue::Kind::general, description, QByteArray(location.file_name()), int(location.line())});
}

void reportIssue(Issue issue)
{
    // Copied under the lock but called after it is released: a slow reporter does not block other
    // threads, and one replaced meanwhile stays alive for this call.
    IssueReporter reporter;
    {
        auto &r = issueRegistry();
        std::lock_guard lock(r.mutex);
        if (!r.captures.empty()) {
            r.captures.back()->add(issue);
            return;
        }
        reporter = r.reporter;
    }
    if (reporter) {
        reporter(issue);
        return;
    }
    qCWarning(lcIssues).noquote() << issue.text() << "at" << QString::fromUtf8(issue.file) << issue.line;
}

IssueReporter setIssueReporter(IssueReporter reporter)
{
    auto &r = issueRegistry();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.reporter, std::move(reporter));
}

IssueCapture::IssueCapture()
{
    auto &r = issueRegistry();
    std::lock_guard lock(r.mutex);
    r.captures.push_back(this);
}

IssueCapture::~IssueCapture()
{
    auto &r = issueRegistry();
    std::lock_guard lock(r.mutex);
    // Searched for rather than popped, because captures may be destroyed in another order than
    // they were made.
    auto found = std::find(r.captures.begin(), r.captures.end(), this);
    if (found != r.captures.end())
        r.captures.erase(found);
}

QList<Issue> IssueCapture::issues() const
{
    std::lock_guard lock(issueRegistry().mutex);
    return m_issues;
}

QStringList IssueCapture::descriptions() const
{
    std::lock_guard lock(issueRegistry().mutex);
    QStringList list;
    for (const Issue &issue : m_issues)
        list << issue.description;
    return list;
}

int IssueCapture::count() const
{
    std::lock_guard lock(issueRegistry().mutex);
    return int(m_issues.size());
}

void IssueCapture::clear()
{
    std::lock_guard lock(issueRegistry().mutex);
    m_issues.clear();
}

// Takes no lock itself; `reportIssue` calls it with the registry mutex held.
void IssueCapture::add(const Issue &issue)
{
    m_issues.append(issue);
}

} // namespace tunestead
