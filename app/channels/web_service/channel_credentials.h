#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/output_channel.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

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
/// Whether the keyring, read now, has none of the entry: false when it holds it, and when it
/// cannot be read (locked, absent, still loading), which tells nothing.
bool isKnownMissing(const std::optional<ChannelKeychain> &keychain, const QString &key);
/// Deletes every entry of the instance; failures are ignored.
QCoro::Task<void> clear(std::optional<ChannelKeychain> keychain);
/// Deletes every entry of the instance; the keyring's refusal is thrown, so a disconnection
/// that did not happen is not shown as done.
QCoro::Task<void> removeAll(ChannelKeychain keychain);

/// Entries with their values; none stands for a missing entry.
using Entries = QList<std::pair<QString, std::optional<QString>>>;
/// What the keychain holds under these entries now (an unreadable entry counts as missing).
Entries snapshot(const ChannelKeychain &keychain, const QStringList &keys);
/// Puts the entries back as they were (a missing one is removed), touching only those that
/// differ now. Failures are ignored: by then the keyring refuses writes.
QCoro::Task<void> restore(ChannelKeychain keychain, Entries entries);
/// Writes the entries in order (none removes the entry). When one write fails, what was stored
/// before is put back, so credentials are never left half overwritten, and the failure is thrown.
QCoro::Task<void> storeAll(ChannelKeychain keychain, Entries entries);

} // namespace ChannelCredentials

} // namespace tunestead
