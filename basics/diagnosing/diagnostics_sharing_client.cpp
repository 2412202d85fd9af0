/*
 * Builds the two sets of functions behind the save-and-mail flow: one acts on the real desktop,
 * the other reports unimplemented calls until a test replaces them. Both fill the struct by
 * position, so the entries must keep the order of its members. Neighbours of the same type, such
 * as the three folder functions, could be swapped without a compile error.
 */
#include "basics/diagnosing/diagnostics_sharing_client.h"

#include "basics/app_details/app_details.h"
#include "basics/diagnosing/desktop_sharing.h"
#include "basics/opening/desktop_launcher.h"
#include "basics/opening/opening.h"
#include "basics/opening/unopened_alert.h"
#include "kit/async/spawn.h"
#include "kit/deps/unimplemented.h"

#include <QDBusConnection>
#include <QDir>
#include <QStandardPaths>

namespace tunestead {

namespace {

/// The report's folder in whatever opens folders; when nothing does, the alert after the save
/// says where the report is, so no alert of its own comes up beside the mail's.
QCoro::Task<void> openQuietly(QUrl folder)
{
    // Nothing is done with the outcome, which keeps a failure quiet. The folder is taken by value
    // because the coroutine can outlive the callback that started it.
    co_await openWithDesktop(std::move(folder));
}

} // namespace

DiagnosticsSharingClient DiagnosticsSharingClient::liveValue()
{
    // The folders are looked up at each call, not when the client is built. value(0) yields an
    // empty string when Qt lists no location, where first() would require a list with entries.
    return {
        [] { return QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0); },
        [] { return QStandardPaths::standardLocations(QStandardPaths::DownloadLocation).value(0); },
        [] { return QDir::homePath(); },
        [] { return AppDetails::isSandboxed(); },
        chooseSaveLocationWithFileDialog,
        [](const QString &path) {
            // The fallback is a plain callback and cannot await, so spawn starts the coroutine and
            // the callback returns at once.
            revealInFileManager(path, QDBusConnection::sessionBus(),
                [](const QUrl &folder) { spawn(openQuietly(folder), QStringLiteral("revealFile")); });
        },
        [](const MailComposition &mail) { return composeMailWithXdgEmail(mail); },
        [](const QString &additional, const QString &note) { return Opening::openMail(additional, note); },
        [](const QString &additional, const QString &note) {
            // The alert is built around the mail's URL; without one there is nothing to show.
            if (const std::optional<QUrl> mail = Opening::feedbackMailURL(additional))
                showUnopenedAlert(*mail, note);
        },
        showPostSaveAlertBox,
        std::make_shared<LiveClock>(),
    };
}

DiagnosticsSharingClient DiagnosticsSharingClient::testValue()
{
    // Each string names the member at its position and has to follow when that member is renamed.
    // The clock is the exception: it is a working TestClock.
    return {
        unimplemented<QString()>(QStringLiteral("DiagnosticsSharingClient.desktopFolder")),
        unimplemented<QString()>(QStringLiteral("DiagnosticsSharingClient.downloadsFolder")),
        unimplemented<QString()>(QStringLiteral("DiagnosticsSharingClient.homeFolder")),
        unimplemented<bool()>(QStringLiteral("DiagnosticsSharingClient.isSandboxed")),
        unimplemented<QCoro::Task<std::optional<QString>>(SavePanelRequest)>(
            QStringLiteral("DiagnosticsSharingClient.chooseSaveLocation")),
        unimplemented<void(QString)>(QStringLiteral("DiagnosticsSharingClient.revealFile")),
        unimplemented<QCoro::Task<LauncherAnswer>(MailComposition)>(
            QStringLiteral("DiagnosticsSharingClient.composeMail")),
        unimplemented<QCoro::Task<bool>(QString, QString)>(
            QStringLiteral("DiagnosticsSharingClient.openFeedbackMail")),
        unimplemented<void(QString, QString)>(QStringLiteral("DiagnosticsSharingClient.tellMailUnopened")),
        unimplemented<void(PostSaveAlert)>(QStringLiteral("DiagnosticsSharingClient.showAlert")),
        std::make_shared<TestClock>(),
    };
}

} // namespace tunestead
