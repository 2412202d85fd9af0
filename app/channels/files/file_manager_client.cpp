#include "app/channels/files/file_manager_client.h"

#include "basics/diagnosing/desktop_sharing.h"
#include "kit/deps/unimplemented.h"

#include <QDesktopServices>

namespace tunestead {

FileManagerClient FileManagerClient::liveValue()
{
    return { .showFolder = [](QString folder) {
        const QUrl folderURL = QUrl::fromLocalFile(folder);
        revealInFileManager(
            folder, QDBusConnection::sessionBus(), [folderURL](const QUrl &) { QDesktopServices::openUrl(folderURL); });
    } };
}

FileManagerClient FileManagerClient::testValue()
{
    return { .showFolder
        = unimplemented<void(QString)>(QStringLiteral("FileManagerClient.showFolder"), returnNormally) };
}

} // namespace tunestead
