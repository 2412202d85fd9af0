#pragma once

#include "app/channels/channel_keychain.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <utility>

namespace tunestead {

/// How a settings page writes and removes the credentials it keeps in its instance's keychain.
namespace PageCredentials {

using Entry = std::pair<QString, QString>;

/// Writes the entries (key, value) one after another. When a write fails, the entries written
/// before it get their earlier values back (or are removed when they had none), so a half-stored
/// login never looks like a whole one; then the keychain's error is thrown.
QCoro::Task<void> store(ChannelKeychain keychain, QList<Entry> entries);

/// Deletes every entry of the instance; throws the keychain's error when that fails, so the page
/// can keep showing what is still stored.
QCoro::Task<void> removeAll(ChannelKeychain keychain);

/// Deletes the entries one after another; an entry that is not there counts as deleted, any
/// other failure ends the removal with the keychain's error.
QCoro::Task<void> remove(ChannelKeychain keychain, QStringList keys);

} // namespace PageCredentials

} // namespace tunestead
