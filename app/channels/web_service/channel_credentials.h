#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/output_channel.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tunestead {

/// What the ListenBrainz-style channels share when they read their credentials and act.
namespace ChannelCredentials {

/// An entry a delivery needs: none when the instance has no keychain or the entry is missing
/// or not text; a keyring that is locked, absent or still loading throws its `KeychainError`,
/// which publishing treats as a passing failure instead of missing credentials.
std::optional<QString> required(const std::optional<ChannelKeychain> &keychain, const QString &key);
/// An entry an optional operation uses: none when missing or unreadable for any reason.
std::optional<QString> optional(const std::optional<ChannelKeychain> &keychain, const QString &key);
/// Whether the entry can be read as text (an empty text counts).
bool isPresent(const std::optional<ChannelKeychain> &keychain, const QString &key);
/// Deletes every entry of the instance; failures are ignored.
QCoro::Task<void> clear(std::optional<ChannelKeychain> keychain);

} // namespace ChannelCredentials

/// Awaits the write of `channel`, which the task keeps alive: what a manual scrobble runs.
QCoro::Task<void> writeThrough(ChannelPointer channel, TrackWithContext context);

} // namespace tunestead
