#pragma once

#include "app/channels/channel_error.h"

namespace tunestead {

/// The Files channel's own failures.
class FilesChannelError : public ChannelError
{
public:
    enum class Kind
    {
        /// "Failed to encode track for file export"
        encodingFailed,
        /// "Invalid month format"
        invalidMonthString,
        /// "No export folder selected": publishing asks the user for a folder.
        noFolderAccess,
    };

    explicit FilesChannelError(Kind kind);

    Kind kind() const { return m_kind; }
    std::optional<PublishingPrompt> publishingPrompt() const override;

private:
    Kind m_kind;
};

/// A month file or the export folder could not be made, read or written; the file system's
/// reason is in the message.
class ExportFileError : public ChannelError
{
public:
    /// `action` as in "Could not write", `name` the file's or folder's name.
    ExportFileError(const QString &action, const QString &name, const QString &reason);
};

} // namespace tunestead
