#pragma once

#include "app/persistence/database/channel_type.h"

#include <QList>
#include <QString>

#include <optional>

namespace tunestead {

/// How a like, unlike or forget ended, so the caller can tell the user what did not happen.
struct TrackActionOutcome
{
    /// One channel that could not take the change.
    struct ChannelFailure
    {
        ChannelType channelType = ChannelType::lastfm;
        /// The type's own name, as the log names it.
        QString channelName;
        /// The error's user-facing message.
        QString message;

        bool operator==(const ChannelFailure &) const = default;
    };

    /// The change could not be stored; then nothing reached the channels.
    std::optional<QString> storeFailure;
    QList<ChannelFailure> channelFailures;
    /// Every channel refused the change, so it was put back here too (a like no channel took).
    bool putBack = false;

    bool succeeded() const { return !storeFailure && channelFailures.isEmpty(); }
};

} // namespace tunestead
