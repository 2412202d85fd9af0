#pragma once

#include <QString>
#include <QStringView>

namespace tunestead {

/// The names of the application's own notifications: the bundle identifier followed by a fixed
/// suffix. Each is built once, on first use; safe to read from any thread.
struct NotificationName
{
    NotificationName() = delete;

    /// Object: the new listen's identifier; user info: { "trackID": the track's identifier }.
    static const QString &trackRecognized();
    /// Object: the listen's identifier.
    static const QString &trackPublished();
    /// Object: the track's identifier.
    static const QString &trackEnriched();
    /// Neither object nor user info.
    static const QString &trackSentimentChanged();
    /// Neither object nor user info.
    static const QString &trackDeleted();
    /// Object: the listen's identifier.
    static const QString &channelPublicationStored();

    /// `bundleId` followed by `suffix`; "notABundle" stands in for an empty identifier.
    static QString make(QStringView bundleId, QStringView suffix);
};

/// Keys of the notifications' user info.
struct NotificationUserInfoKey
{
    NotificationUserInfoKey() = delete;

    /// "trackID": the track's identifier in `trackRecognized`.
    static const QString &trackID();
};

} // namespace tunestead
