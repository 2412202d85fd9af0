/*
 * Holds the process-wide diagnostics log and manager, and runs the flow that turns the log into a
 * report and offers it by mail. create() sets up the log and then publishes the manager; the
 * static log calls reach the log through readyLogger() and drop their message when there is none.
 * Sharing builds the report first, then saves it, reveals it and tries the mail program, with the
 * feedback mail as fallback. Desktop services come from DiagnosticsSharingClient, and slow or
 * delayed steps are coroutines, so values they need after a suspension are held by copy.
 */
#include "basics/diagnosing/diagnostics_manager.h"

#include "basics/app_details/app_details.h"
#include "basics/error_tracking/error_tracking_dependencies.h"
#include "basics/error_tracking/sentry_reporter.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <atomic>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcDiagnosticsManager, TUNESTEAD_BUNDLE_ID ".DiagnosticsManager")

using namespace std::chrono_literals;

constexpr auto kPostSaveAlertDelay = 3s;

// Guards the two pointers below. It is held only to copy or replace them, never while a log file
// is opened, read or written.
QMutex stateMutex;
std::shared_ptr<DiagnosticsLogger> installedLogger;
std::shared_ptr<DiagnosticsManager> sharedManager;
// Set once, when a set-up succeeded; never reset.
std::atomic<bool> loggerReady{false};

// Until a set-up has succeeded, the atomic flag answers without touching the mutex. Afterwards the
// caller gets its own shared pointer, so the logger stays alive through the call even if another
// create() replaces it meanwhile.
std::shared_ptr<DiagnosticsLogger> readyLogger()
{
    if (!loggerReady.load(std::memory_order_acquire))
        return nullptr;
    QMutexLocker lock(&stateMutex);
    return installedLogger;
}

/// The manager's own messages go to the diagnostics log and, always, to the system log.
void logOwn(const QString &message, const char *function)
{
    // __LINE__ is taken here, so entries written through logOwn() share one location whichever
    // step called it. The message tells the steps apart.
    DiagnosticsManager::log(message, QStringLiteral(__FILE__), QString::fromLatin1(function), __LINE__);
    qCInfo(lcDiagnosticsManager, "%s", qUtf8Printable(message));
}

// Records a failure in both logs: the diagnostics log keeps the message with its leading marker,
// the system log gets it without. When no logger is ready, the system log alone receives it.
void logOwnError(const QString &message, const std::exception &error)
{
    if (auto logger = readyLogger())
        logger->logError(QString::fromUtf8(error.what()), message, QStringLiteral(__FILE__), __LINE__);
    QString plain = message;
    // Lengths count UTF-16 units: the symbol takes two and the space one, so three units are
    // removed.
    if (plain.startsWith(u"🔴 "))
        plain = plain.mid(QStringView(u"🔴 ").size());
    qCCritical(lcDiagnosticsManager, "%s: %s", qUtf8Printable(plain), error.what());
}

// Texts of the string catalog, by key.
QString localized(const char *key)
{
    // The English text is the source string for translation and the key its disambiguation. A key
    // not in this table is shown as it stands, so a key must match its use exactly, including the
    // one that ends in a space.
    static const QHash<QByteArray, const char *> english{
        {"DiagnosticsManager.savePanel.title", "Save Diagnostics Report"},
        {"DiagnosticsManager.savePanel.message", "Choose where to save the diagnostics report."},
        {"DiagnosticsManager.postSaveAlert.title", "Diagnostics report saved"},
        {"DiagnosticsManager.postSaveAlert.body ",
         "The report was saved as \u201c%1\u201d in %2. If it isn\u2019t attached to your mail yet, please attach it."},
        // When no mail program opened there is no mail to attach it to.
        {"DiagnosticsManager.postSaveAlert.bodyWithoutMail", "The report was saved as \u201c%1\u201d in %2."},
        {"DiagnosticsManager.unopenedMail.note",
         "A diagnostics report was saved as \u201c%1\u201d in %2. Please attach it to your mail."},
        {"button.ok", "OK"},
    };
    return QCoreApplication::translate("DiagnosticsManager", english.value(key, key), key);
}

// Shortens a path for display: with the home folder "/home/user", "/home/user/Desktop" becomes
// "~/Desktop". The slash in the comparison keeps "/home/user2" from matching.
QString tildePath(const QString &folder)
{
    const QString home = QDir::homePath();
    if (folder == home)
        return QStringLiteral("~");
    if (folder.startsWith(home + u'/'))
        return u"~" + folder.mid(home.size());
    return QDir::toNativeSeparators(folder);
}

/// The Desktop when it exists, else the downloads folder, else home (which the write then
/// reports when it is missing too).
QString reportFolder(const DiagnosticsSharingClient &client)
{
    for (const auto &folder : {client.desktopFolder, client.downloadsFolder}) {
        const QString path = folder();
        if (!path.isEmpty() && QFileInfo(path).isDir())
            return path;
    }
    return client.homeFolder();
}

// Writes on a pool thread so that the caller's thread is not blocked by the disk. The result is
// empty on success and holds the error text on failure, so callers test for a value to detect
// failure. Path and data are copied into the worker.
QCoro::Task<std::optional<QString>> writeAtomically(QString path, QByteArray data)
{
    // QSaveFile replaces the old report only once the new one is complete.
    QFuture<std::optional<QString>> writing = QtConcurrent::run([path, data]() -> std::optional<QString> {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        // The report holds the log's listens: the user's alone, whatever the umask or an earlier
        // report's mode (QSaveFile takes the old file's).
        if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
        // A short write counts as a failure too; cancelling makes sure that the incomplete file
        // never replaces an earlier report.
        if (file.write(data) != data.size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
        if (!file.commit())
            return file.errorString();
        return std::nullopt;
    });
    const std::optional<QString> failure = co_await writing;
    co_return failure;
}

/// What the mail alert adds when no mail program opened: where the report is.
QString savedReportNote(const QString &target)
{
    return localized("DiagnosticsManager.unopenedMail.note")
        .arg(QFileInfo(target).fileName(), tildePath(QFileInfo(target).absolutePath()));
}

// Takes its arguments by value because it is spawned on its own and runs on after
// shareReportViaEmail() has returned.
QCoro::Task<void> showPostSaveAlertLater(DiagnosticsSharingClient client, QString target, bool mailOpened)
{
    // A sleep that returns false ends the task without an alert.
    const bool waited = co_await client.clock->sleep(kPostSaveAlertDelay);
    if (!waited)
        co_return;
    const char *body = mailOpened ? "DiagnosticsManager.postSaveAlert.body " : "DiagnosticsManager.postSaveAlert.bodyWithoutMail";
    client.showAlert({localized("DiagnosticsManager.postSaveAlert.title"),
                      localized(body).arg(QFileInfo(target).fileName(), tildePath(QFileInfo(target).absolutePath())),
                      localized("button.ok")});
}

} // namespace

DiagnosticsManager::DiagnosticsManager(QList<DiagnosticsReporter> reporterList,
                                       std::optional<QList<DiagnosticsReportFilter>> filterList,
                                       SmartInsightsProvider provider, QString email)
    : filename(filenameFor(AppDetails::name()))
    , supportEmail(std::move(email))
    , reporters(std::move(reporterList))
    , filters(std::move(filterList))
    , smartInsightsProvider(std::move(provider))
{
}

std::shared_ptr<DiagnosticsManager> DiagnosticsManager::create(QList<DiagnosticsReporter> reporters,
                                                               std::optional<QList<DiagnosticsReportFilter>> filters,
                                                               SmartInsightsProvider smartInsightsProvider,
                                                               QString supportEmail)
{
    // An address made of whitespace alone is refused as well; qFatal ends the process.
    if (supportEmail.trimmed().isEmpty())
        qFatal("DiagnosticsManager needs a support address");
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<DiagnosticsManager> manager(new DiagnosticsManager(
        std::move(reporters), std::move(filters), std::move(smartInsightsProvider), std::move(supportEmail)));
    // Runs before the manager is published, so whoever obtains this instance from shared() finds
    // the set-up already attempted. Standard exceptions from opening the log are handled inside
    // and do not stop create().
    setUpLogger();
    setShared(manager);
    return manager;
}

void DiagnosticsManager::setUpLogger()
{
    try {
        // Opened before the mutex is taken, so log calls on other threads do not wait for the
        // disk. If this throws, a logger installed by an earlier create() remains in use.
        auto logger = std::make_shared<DiagnosticsLogger>(DiagnosticsLogger::defaultFolder());
        {
            QMutexLocker lock(&stateMutex);
            installedLogger = std::move(logger);
        }
        // Set after the pointer is in place: the release store pairs with the acquire load in
        // readyLogger(), so a thread that sees true also finds the logger.
        loggerReady.store(true, std::memory_order_release);
    } catch (const std::exception &error) {
        SentryReporter().handle(error, {});
        // Needs stateMutex to be free, because readyLogger() may lock it. On a first set-up no
        // logger is ready, so this reaches the system log only.
        logOwnError(QStringLiteral("🔴 Failed to setup Diagnostics Logger"), error);
    }
}

std::shared_ptr<DiagnosticsManager> DiagnosticsManager::shared()
{
    QMutexLocker lock(&stateMutex);
    return sharedManager;
}

void DiagnosticsManager::setShared(std::shared_ptr<DiagnosticsManager> manager)
{
    QMutexLocker lock(&stateMutex);
    sharedManager = std::move(manager);
}

std::shared_ptr<DiagnosticsLogger> DiagnosticsManager::logger()
{
    return readyLogger();
}

QString DiagnosticsManager::filenameFor(const QString &appName)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // The suffix is added before the replacement, so its spaces turn into dashes too: "My  App"
    // gives "My-App-Diagnostics-Report.html".
    return QString(appName + u" Diagnostics Report.html").replace(whitespace, QStringLiteral("-"));
}

void DiagnosticsManager::log(const QString &message, SourceLocation location)
{
    if (auto logger = readyLogger())
        logger->log(message, QString::fromUtf8(location.file_name()), location.line());
}

void DiagnosticsManager::log(const QString &message, const QString &file, const QString &function, uint line)
{
    Q_UNUSED(function) // accepted for the call sites' sake, not kept
    if (auto logger = readyLogger())
        logger->log(message, file, line);
}

void DiagnosticsManager::log(const std::exception &error, const QString &description, SourceLocation location)
{
    if (auto logger = readyLogger())
        logger->logError(QString::fromUtf8(error.what()), description, QString::fromUtf8(location.file_name()),
                         location.line());
}

void DiagnosticsManager::log(const std::exception &error, SourceLocation location)
{
    // The location is passed on explicitly; left to its default, it would name this line instead
    // of the caller's.
    log(error, QString(), location);
}

DiagnosticsReport DiagnosticsManager::makeReport(const QDateTime &generatedAt) const
{
    const auto log = readyLogger();
    // Without a log the report is still generated, just with no entries.
    const QList<DiagnosticsLogEntry> entries = log ? log->entries() : QList<DiagnosticsLogEntry>{};
    return DiagnosticsReportGenerator::generate(reportName(), reporters, filters, smartInsightsProvider, entries,
                                                generatedAt);
}

QCoro::Task<void> DiagnosticsManager::shareDiagnosticReport()
{
    // Built before the flow starts, so the messages that the flow logs about itself are not part
    // of this report.
    DiagnosticsReport report = makeReport();
    spawn(shareReportViaEmail(std::move(report)), QStringLiteral("shareReportViaEmail"));
    co_return;
}

QCoro::Task<void> DiagnosticsManager::shareReportViaEmail(DiagnosticsReport report)
{
    // Everything the flow needs is taken now: this instance may be replaced while the panel is open.
    const DiagnosticsSharingClient client = dependency<DiagnosticsSharingClient>();
    const auto errorTracking = dependency<ErrorTracking>();
    // Members are read only before the first co_await. A later step that needs another member
    // should get it from a copy made here.
    const QString name = filename;
    const QString recipient = supportEmail;

    const QString desktop = client.desktopFolder();
    const QString folder = reportFolder(client);
    QString target;
    if (client.isSandboxed()) {
        const SavePanelRequest request{folder, name, localized("DiagnosticsManager.savePanel.title"),
                                       localized("DiagnosticsManager.savePanel.message"),
                                       {QStringLiteral("text/html")}};
        const std::optional<QString> chosen = co_await client.chooseSaveLocation(request);
        // No choice and an empty path both count as cancelling: nothing is written, and the
        // feedback mail opens with a remark instead of the report.
        if (!chosen || chosen->isEmpty()) {
            const QString additional = QStringLiteral("Opted to not save diagnostic report");
            const QString noNote;
            co_await client.openFeedbackMail(additional, noNote);
            logOwn(QStringLiteral("Customer cancelled saving diagnostic report"), "shareReportViaEmail");
            co_return;
        }
        target = *chosen;
    } else {
        // Outside a sandbox nobody is asked, and since the name depends on the application name
        // alone, a new report replaces the previous one in that folder.
        target = QDir(folder).filePath(name);
    }

    logOwn(u"Writing diagnostic report to " + QUrl::fromLocalFile(target).toString(), "shareReportViaEmail");
    const std::optional<QString> failure = co_await writeAtomically(target, report.html);
    if (failure) {
        const QString written = QFileInfo(target).absolutePath();
        const DiagnosticsReportWriteError error("Could not write the diagnostics report: " + failure->toStdString());
        errorTracking->captureError(error, QVariantMap());
        logOwnError(QStringLiteral("🔴 Failed to write diagnostic report to file"), error);
        // Comparing as QDir ignores differences such as a trailing slash. Any other folder is
        // named by its shortened path, for example "~/Downloads".
        const QString where = QDir(written) == QDir(desktop) ? QStringLiteral("Desktop") : tildePath(written);
        const QString additional = u"Diagnostics report couldn't be written to " + where;
        const QString noNote;
        co_await client.openFeedbackMail(additional, noNote);
        co_return;
    }

    // Done before any mail step, so the file has been revealed however the mail attempt ends.
    client.revealFile(target);
    const MailComposition mail{AppDetails::name() + u' ' + AppDetails::versionWithBuild() + u" feedback", {recipient},
                               target};
    const LauncherAnswer composed = co_await client.composeMail(mail);
    if (composed == LauncherAnswer::declined) {
        // The desktop has a mail handler, but it failed or the user turned it down: the mailto
        // address would only bring the same handler (or its chooser) up again. The one alert
        // says so at once, with the address and where the report was saved.
        client.tellMailUnopened(QString(), savedReportNote(target));
        logOwn(QStringLiteral("Email composition declined"), "shareReportViaEmail");
        co_return;
    }
    // Opened and declined are told apart; any other answer is treated as no composer being
    // available and leads to the feedback mail.
    bool mailOpened = composed == LauncherAnswer::opened;
    if (!mailOpened) {
        const QString noAdditionalText;
        // Should no mail program open either, its alert is the one alert: it says where the report
        // was saved, to be attached to the mail the user writes.
        const QString note = savedReportNote(target);
        mailOpened = co_await client.openFeedbackMail(noAdditionalText, note);
        logOwn(QStringLiteral("Email composition service not available"), "shareReportViaEmail");
        if (!mailOpened)
            co_return;
    }
    // Spawned rather than awaited, so this flow ends now and the delay runs in a task of its own.
    spawn(showPostSaveAlertLater(client, target, mailOpened), QStringLiteral("postSaveAlert"));
}

} // namespace tunestead
