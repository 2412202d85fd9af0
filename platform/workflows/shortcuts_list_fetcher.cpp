/*
 * Lists the executable files of a folder as sorted names. A missing folder gives an empty list,
 * while one that is there but cannot be read goes through a helper that logs, reports and throws.
 * The coroutine calls the plain function over the default folder and has nothing to wait for.
 */
#include "platform/workflows/shortcuts_list_fetcher.h"

#include "basics/diagnosing/log_line.h"
#include "basics/error_tracking/error_handler.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "platform/workflows/shortcuts_error.h"
#include "platform/workflows/shortcuts_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

namespace tunestead {

Q_LOGGING_CATEGORY(lcShortcutsListFetcher, TUNESTEAD_BUNDLE_ID ".ShortcutsListFetcher", QtInfoMsg)

namespace {

const QString kSourceFile = QStringLiteral("platform/workflows/shortcuts_list_fetcher.cpp");

// Reports before it throws, so the failure is recorded even if the caller swallows the error.
[[noreturn]] void listFailed(const QString &text)
{
    writeLogLine(lcShortcutsListFetcher, LogLevel::error, LogMark::failure,
        QStringLiteral("Workflow list failed: ") + text, kSourceFile, "fetchWorkflowNames()", __LINE__);
    const ShortcutsError error(ShortcutsError::Kind::listFailed, text);
    reportError(std::make_shared<SentryReporter>(), std::make_exception_ptr(error),
        { { QStringLiteral("operation"), QStringLiteral("fetchWorkflowNames") } });
    throw error;
}

} // namespace

QCoro::Task<QStringList> ShortcutsListFetcher::fetchWorkflowNames()
{
    // One small folder of the user's: read at once, no process to wait for.
    QStringList names = workflowNames(ShortcutsRunner::defaultWorkflowsFolder());
    co_return names;
}

QStringList ShortcutsListFetcher::workflowNames(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return {};
    // Without this test a folder that cannot be read would look like one without workflows, as
    // `entryList` gives an empty list for both.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        listFailed(QStringLiteral("cannot read the folder ") + folder);

    // `QDir::Hidden` is not among the filters, so ".later" is not listed, though
    // `ShortcutsRunner::run` accepts that name.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Executable, QDir::NoSort);
    // Code point order, the same in every locale: an upper-case Z comes before a lower-case a.
    std::sort(names.begin(), names.end(),
        [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    return names;
}

} // namespace tunestead
