#pragma once

#include "app/services/folder_access/folder_chooser.h"
#include "kit/settings/setting_key.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace tunestead {

class Settings;

enum class SecurityScopedFolderBookmarkError
{
    unableToRestoreBookmark,
    /// Nothing raises it today.
    unableToRead,
    unableToWrite,
    userCancelledPermissionsDialog,
};

/// "Unable to restore folder bookmark", "Unable to read from folder", "Unable to write to folder",
/// "Folder selection was cancelled".
QString userFacingDescription(SecurityScopedFolderBookmarkError error);

/// What `withFolderAccess` throws when the folder cannot be used.
class SecurityScopedFolderBookmarkException : public std::exception
{
public:
    explicit SecurityScopedFolderBookmarkException(SecurityScopedFolderBookmarkError error);

    SecurityScopedFolderBookmarkError error() const { return m_error; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    SecurityScopedFolderBookmarkError m_error;
    QByteArray m_what;
};

/// The state of the bookmark.
struct SecurityScopedFolderBookmarkStatus
{
    enum class Kind
    {
        /// No usable bookmark.
        none,
        granted,
        /// The last attempt to store a chosen folder failed.
        error,
    };

    Kind kind = Kind::none;
    /// For `error` only.
    SecurityScopedFolderBookmarkError error = SecurityScopedFolderBookmarkError::unableToRestoreBookmark;

    static SecurityScopedFolderBookmarkStatus none() { return {}; }
    static SecurityScopedFolderBookmarkStatus granted() { return { Kind::granted }; }
    static SecurityScopedFolderBookmarkStatus failed(SecurityScopedFolderBookmarkError error)
    {
        return { Kind::error, error };
    }

    bool operator==(const SecurityScopedFolderBookmarkStatus &other) const
    {
        return kind == other.kind && (kind != Kind::error || error == other.error);
    }
};

/// `true` when a folder was chosen and kept, otherwise why not.
using FolderAccessResult = std::variant<bool, SecurityScopedFolderBookmarkError>;

/// The user's permission to write into the folder that receives the export files. On Linux the
/// bookmark is the folder's absolute path as Base64 text, kept under "filesExportFolderBookmark";
/// access means the folder exists and may be written. Lives on the application thread; every
/// field notifies its signal when it changes, and only then.
class ExportsFolderAccess : public QObject
{
    Q_OBJECT

public:
    /// Restores the stored bookmark before anyone can read the fields. `settings` must outlive it.
    ExportsFolderAccess(Settings &settings, FolderChooser chooser, QObject *parent = nullptr);

    /// "filesExportFolderBookmark": Base64 text of the bookmark, empty when there is none. Only
    /// the holder writes it.
    static SettingKey<QString> bookmarkSetting();
    /// "Tunestead" in the user's documents folder: where the chooser opens. Never created here.
    static QString defaultExportsFolder();

    /// The bookmark of a folder: Base64 of its absolute path. None for anything but an existing
    /// local folder.
    static std::optional<QString> makeBookmark(const QUrl &folder);
    /// The folder of a bookmark, or none when it cannot be read or the folder no longer exists
    /// (a stale bookmark is not renewed).
    static std::optional<QUrl> resolveBookmark(const QString &bookmark);

    /// True exactly when `status()` is granted.
    bool isGranted() const { return m_isGranted; }
    SecurityScopedFolderBookmarkStatus status() const { return m_status; }
    std::optional<QString> bookmarkBase64() const { return m_bookmarkBase64; }
    std::optional<QUrl> bookmarkURL() const { return m_bookmarkURL; }

    /// Shows the folder chooser and keeps the chosen folder. A cancelled chooser changes nothing.
    QCoro::Task<FolderAccessResult> requestFolderAccess();

    /// Reads the stored bookmark: granted with its folder, or no folder and the setting emptied.
    void restoreBookmark();

    /// Runs `body` while the folder is accessed and passes its result or error on. Throws
    /// `unableToWrite` without running it when there is no folder or it cannot be written. Does
    /// not look at `isGranted()`; callers check that themselves.
    template<typename T> QCoro::Task<T> withFolderAccess(std::function<QCoro::Task<T>()> body);

    /// The folder's path when access to it can start now: it exists and may be written.
    std::optional<QString> writableFolder() const;
    /// The folder the exports go to: access granted, the folder known and still there. One
    /// removed since it was chosen is none, so the user is asked for another. The Files channel
    /// writes only there, and its settings page shows the same.
    std::optional<QString> exportFolder() const;

    /// How many `withFolderAccess` bodies run now.
    int activeAccessCount() const { return m_activeAccesses; }

Q_SIGNALS:
    void isGrantedChanged(bool granted);
    void statusChanged();
    void bookmarkBase64Changed();
    void bookmarkURLChanged();

private:
    void setStatus(SecurityScopedFolderBookmarkStatus status);
    void setBookmarkBase64(std::optional<QString> bookmark);
    void setBookmarkURL(std::optional<QUrl> url);
    /// Starts access to the folder; throws `unableToWrite`.
    void startAccess();
    void stopAccess();

    Settings &m_settings;
    FolderChooser m_chooser;
    bool m_isGranted = false;
    SecurityScopedFolderBookmarkStatus m_status;
    std::optional<QString> m_bookmarkBase64;
    std::optional<QUrl> m_bookmarkURL;
    int m_activeAccesses = 0;
};

template<typename T> QCoro::Task<T> ExportsFolderAccess::withFolderAccess(std::function<QCoro::Task<T>()> body)
{
    startAccess();
    // The access ends on every way out of the body, and only once.
    QPointer<ExportsFolderAccess> self(this);
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await body();
            value = true;
        } else {
            value = co_await body();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->stopAccess();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

/// The process's holder (dependency "exportsFolderAccess").
struct ExportsFolderAccessKey
{
    using Value = std::shared_ptr<ExportsFolderAccess>;
    static constexpr const char *dependencyName = "exportsFolderAccess";
    /// Over the application's settings and the folder chooser of the container, made on first use.
    static Value liveValue();
    /// A holder over empty in-memory settings: no folder.
    static Value testValue();
};

} // namespace tunestead
