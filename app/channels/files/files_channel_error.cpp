/*
 * Builds the texts of the Files channel's failures and lets only a missing export folder ask the
 * user for one. A file failure reads as action, name and reason, as in "Could not write
 * tracks-2024-03.csv: " and the system's text.
 */
#include "app/channels/files/files_channel_error.h"

namespace tunestead {

namespace {

QString messageOf(FilesChannelError::Kind kind)
{
    switch (kind) {
    case FilesChannelError::Kind::encodingFailed:
        return QStringLiteral("Failed to encode track for file export");
    case FilesChannelError::Kind::invalidMonthString:
        return QStringLiteral("Invalid month format");
    case FilesChannelError::Kind::noFolderAccess:
        return QStringLiteral("No export folder selected");
    }
    // Reached only by a value outside the enum, which gets an empty message.
    return {};
}

} // namespace

FilesChannelError::FilesChannelError(Kind kind)
    : ChannelError(messageOf(kind))
    , m_kind(kind)
{
}

std::optional<PublishingPrompt> FilesChannelError::publishingPrompt() const
{
    if (m_kind != Kind::noFolderAccess)
        return std::nullopt;
    return PublishingPrompt { PublishingPrompt::Kind::exportFolder, {} };
}

ExportFileError::ExportFileError(const QString &action, const QString &name, const QString &reason)
    : ChannelError(action + QLatin1Char(' ') + name + QStringLiteral(": ") + reason)
{
}

} // namespace tunestead
