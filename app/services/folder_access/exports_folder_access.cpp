/*
 * Keeps the user's chosen export folder as a bookmark, the Base64 form of its UTF-8 path, and
 * restores it from the settings on construction. A choice made through the chooser becomes a
 * bookmark, is persisted and moves the status to granted. The folder is looked up on disk again
 * whenever a path is asked for, since it can vanish or change its permissions in between. Setters
 * emit their signals only on real changes.
 */
#include "app/services/folder_access/exports_folder_access.h"

#include "app/channels/legacy_channel_settings.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

namespace tunestead {

namespace {

/// A local folder that exists, by its cleaned absolute path; none otherwise.
std::optional<QString> existingFolder(const QUrl &url)
{
    // Relative paths, plain files and missing folders all give none below. Cleaning then makes
    // spellings agree: /a/b/../c/ becomes /a/c.
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::cleanPath(path);
}

} // namespace

QString userFacingDescription(SecurityScopedFolderBookmarkError error)
{
    switch (error) {
    case SecurityScopedFolderBookmarkError::unableToRestoreBookmark:
        return QStringLiteral("Unable to restore folder bookmark");
    case SecurityScopedFolderBookmarkError::unableToRead:
        return QStringLiteral("Unable to read from folder");
    case SecurityScopedFolderBookmarkError::unableToWrite:
        return QStringLiteral("Unable to write to folder");
    case SecurityScopedFolderBookmarkError::userCancelledPermissionsDialog:
        return QStringLiteral("Folder selection was cancelled");
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets
    // compilers warn about an unhandled one.
    return {};
}

SecurityScopedFolderBookmarkException::SecurityScopedFolderBookmarkException(SecurityScopedFolderBookmarkError error)
    : m_error(error)
    , m_what(userFacingDescription(error).toUtf8())
{
}

ExportsFolderAccess::ExportsFolderAccess(Settings &settings, FolderChooser chooser, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_chooser(std::move(chooser))
{
    restoreBookmark();
}

SettingKey<QString> ExportsFolderAccess::bookmarkSetting()
{
    // Declared with the other channel settings, which the channel set-up reads without this holder.
    return LegacyChannelSettings::filesExportFolderBookmark();
}

QString ExportsFolderAccess::defaultExportsFolder()
{
    // Worked out once and then reused. It is only the chooser's suggestion: nothing here creates
    // the folder, and exportFolder does not fall back to it.
    static const QString folder
        = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Tunestead");
    return folder;
}

std::optional<QString> ExportsFolderAccess::makeBookmark(const QUrl &folder)
{
    const std::optional<QString> path = existingFolder(folder);
    if (!path)
        return std::nullopt;
    // Base64 is pure ASCII, so fromLatin1 loses nothing, and paths with other characters survive
    // as UTF-8. The folder /tmp becomes L3RtcA==.
    return QString::fromLatin1(path->toUtf8().toBase64());
}

std::optional<QUrl> ExportsFolderAccess::resolveBookmark(const QString &bookmark)
{
    if (bookmark.isEmpty())
        return std::nullopt;
    // Standard Base64 only: white space and line breaks make the text unreadable.
    for (const QChar c : bookmark) {
        // The URL-safe variants "-" and "_" are refused too, matching the alphabet that
        // makeBookmark writes.
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/' || c == u'=';
        if (!inAlphabet)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(bookmark.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    // Stateless makes a character cut off at the end of the bytes an error; otherwise the decoder
    // would hold it back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = utf8(*decoded);
    // Meaningful only after the conversion to QString in the line before, which is what runs the
    // decoder.
    if (utf8.hasError())
        return std::nullopt;
    const QUrl url = QUrl::fromLocalFile(path);
    if (!existingFolder(url))
        return std::nullopt;
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

QCoro::Task<FolderAccessResult> ExportsFolderAccess::requestFolderAccess()
{
    // This object can be destroyed while the dialog is open. The code after the wait therefore
    // goes through this pointer, and the chooser is copied into the coroutine.
    QPointer<ExportsFolderAccess> self(this);
    const FolderChooser chooser = m_chooser;
    const FolderChooserRequest request { defaultExportsFolder(),
        QStringLiteral("Select a folder for Tunestead exports"), QStringLiteral("Select Folder") };
    const std::optional<QUrl> chosen = co_await chooser.chooseFolder(request);
    // The destroyed holder is tested first and looks like a cancelled dialog to the caller. A
    // cancel leaves bookmark, URL and status as they were.
    if (!self || !chosen || chosen->isEmpty())
        co_return SecurityScopedFolderBookmarkError::userCancelledPermissionsDialog;
    const std::optional<QString> bookmark = makeBookmark(*chosen);
    if (!bookmark) {
        // The earlier bookmark stays stored, but the failed status withdraws the grant, so
        // exportFolder gives none until a bookmark is set again.
        self->setStatus(
            SecurityScopedFolderBookmarkStatus::failed(SecurityScopedFolderBookmarkError::unableToRestoreBookmark));
        co_return SecurityScopedFolderBookmarkError::unableToRestoreBookmark;
    }
    // Set before the bookmark, whose setter announces the grant, so listeners to isGrantedChanged
    // already find the new folder.
    self->setBookmarkURL(QUrl::fromLocalFile(QDir::cleanPath(chosen->toLocalFile())));
    self->setBookmarkBase64(bookmark);
    co_return true;
}

void ExportsFolderAccess::restoreBookmark()
{
    const QString stored = m_settings.value(bookmarkSetting());
    const std::optional<QUrl> folder = resolveBookmark(stored);
    if (folder) {
        setBookmarkBase64(stored);
        setBookmarkURL(folder);
    } else {
        // A folder that no longer resolves is forgotten for good: this overwrites the stored text
        // with an empty one, so it does not return if the folder reappears later.
        setBookmarkBase64(std::nullopt);
        setBookmarkURL(std::nullopt);
    }
}

void ExportsFolderAccess::setStatus(SecurityScopedFolderBookmarkStatus status)
{
    // The two signals are independent: going from none to failed emits statusChanged alone, while
    // reaching or leaving granted emits both.
    if (!(status == m_status)) {
        m_status = status;
        Q_EMIT statusChanged();
    }
    const bool granted = m_status.kind == SecurityScopedFolderBookmarkStatus::Kind::granted;
    if (granted != m_isGranted) {
        m_isGranted = granted;
        Q_EMIT isGrantedChanged(granted);
    }
}

void ExportsFolderAccess::setBookmarkBase64(std::optional<QString> bookmark)
{
    // Every assignment is persisted, the same text again included.
    const bool present = bookmark && !bookmark->isEmpty();
    m_settings.setValue(bookmarkSetting(), present ? *bookmark : QString());
    // Runs even when the text is unchanged, so choosing the same folder again after a failure
    // restores the grant.
    setStatus(present ? SecurityScopedFolderBookmarkStatus::granted() : SecurityScopedFolderBookmarkStatus::none());
    if (bookmark != m_bookmarkBase64) {
        m_bookmarkBase64 = std::move(bookmark);
        Q_EMIT bookmarkBase64Changed();
    }
}

void ExportsFolderAccess::setBookmarkURL(std::optional<QUrl> url)
{
    if (url == m_bookmarkURL)
        return;
    m_bookmarkURL = std::move(url);
    Q_EMIT bookmarkURLChanged();
}

std::optional<QString> ExportsFolderAccess::writableFolder() const
{
    // Asks for write permission but not for the granted status, whereas exportFolder asks for the
    // status and not for permission.
    const std::optional<QString> folder = m_bookmarkURL ? existingFolder(*m_bookmarkURL) : std::nullopt;
    if (!folder || !QFileInfo(*folder).isWritable())
        return std::nullopt;
    return folder;
}

std::optional<QString> ExportsFolderAccess::exportFolder() const
{
    if (!m_isGranted || !m_bookmarkURL)
        return std::nullopt;
    return existingFolder(*m_bookmarkURL);
}

void ExportsFolderAccess::startAccess()
{
    // Throws before counting, so stopAccess belongs only after a startAccess that returned.
    if (!writableFolder())
        throw SecurityScopedFolderBookmarkException(SecurityScopedFolderBookmarkError::unableToWrite);
    ++m_activeAccesses;
}

void ExportsFolderAccess::stopAccess()
{
    --m_activeAccesses;
}

ExportsFolderAccessKey::Value ExportsFolderAccessKey::liveValue()
{
    // Created on the first call with the standard settings and chooser of that moment; later calls
    // share this holder, whatever has been replaced since.
    static const Value holder
        = std::make_shared<ExportsFolderAccess>(Settings::standard(), dependency<FolderChooser>());
    return holder;
}

ExportsFolderAccessKey::Value ExportsFolderAccessKey::testValue()
{
    auto settings = std::shared_ptr<Settings>(Settings::createInMemory());
    // Every call gives a separate holder. The deleter's captured pointer is released only after
    // its body has run, so the settings outlive the object that uses them.
    auto *holder = new ExportsFolderAccess(*settings, FolderChooser::testValue());
    // The settings go with the holder.
    return Value(holder, [settings](ExportsFolderAccess *object) { delete object; });
}

} // namespace tunestead

#include "moc_exports_folder_access.cpp"
