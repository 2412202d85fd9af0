#include "basics/diagnosing/diagnostics_sharing_client.h"

#include "basics/app_details/app_details.h"
#include "basics/diagnosing/desktop_sharing.h"
#include "basics/opening/opening.h"
#include "kit/deps/unimplemented.h"

#include <QDBusConnection>
#include <QDir>
#include <QStandardPaths>

namespace tunestead {

DiagnosticsSharingClient DiagnosticsSharingClient::liveValue()
{
    return {
        [] { return QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0); },
        [] { return QStandardPaths::standardLocations(QStandardPaths::DownloadLocation).value(0); },
        [] { return QDir::homePath(); },
        [] { return AppDetails::isSandboxed(); },
        chooseSaveLocationWithFileDialog,
        [](const QString &path) {
            revealInFileManager(path, QDBusConnection::sessionBus(), [](const QUrl &folder) { Opening::open(folder); });
        },
        [](const MailComposition &mail) { return composeMailWithXdgEmail(mail); },
        [](const QString &additional) { return Opening::openMail(additional); },
        showPostSaveAlertBox,
        std::make_shared<LiveClock>(),
    };
}

DiagnosticsSharingClient DiagnosticsSharingClient::testValue()
{
    return {
        unimplemented<QString()>(QStringLiteral("DiagnosticsSharingClient.desktopFolder")),
        unimplemented<QString()>(QStringLiteral("DiagnosticsSharingClient.downloadsFolder")),
        unimplemented<QString()>(QStringLiteral("DiagnosticsSharingClient.homeFolder")),
        unimplemented<bool()>(QStringLiteral("DiagnosticsSharingClient.isSandboxed")),
        unimplemented<QCoro::Task<std::optional<QString>>(SavePanelRequest)>(
            QStringLiteral("DiagnosticsSharingClient.chooseSaveLocation")),
        unimplemented<void(QString)>(QStringLiteral("DiagnosticsSharingClient.revealFile")),
        unimplemented<QCoro::Task<bool>(MailComposition)>(QStringLiteral("DiagnosticsSharingClient.composeMail")),
        unimplemented<QCoro::Task<bool>(QString)>(QStringLiteral("DiagnosticsSharingClient.openFeedbackMail")),
        unimplemented<void(PostSaveAlert)>(QStringLiteral("DiagnosticsSharingClient.showAlert")),
        std::make_shared<TestClock>(),
    };
}

} // namespace tunestead
