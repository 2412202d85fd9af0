#include "app/channels/files/file_manager_client.h"

#include "basics/diagnosing/desktop_sharing.h"
#include "basics/opening/opening.h"
#include "kit/deps/unimplemented.h"


namespace tunestead {

FileManagerClient FileManagerClient::liveValue()
{
    return { .showFolder = [](QString folder) {
        const QUrl folderURL = QUrl::fromLocalFile(folder);
        // A desktop that opens no folder either says so, with the path.
        revealInFileManager(
            folder, QDBusConnection::sessionBus(), [folderURL](const QUrl &) { Opening::open(folderURL); });
    } };
}

FileManagerClient FileManagerClient::testValue()
{
    return { .showFolder
        = unimplemented<void(QString)>(QStringLiteral("FileManagerClient.showFolder"), returnNormally) };
}

} // namespace tunestead
