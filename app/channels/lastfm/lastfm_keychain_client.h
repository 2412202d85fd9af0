#pragma once

#include "app/channels/channel_keychain.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// The two Last.fm credentials, "sessionKey" and "username", as the authorization flow reads,
/// stores and clears them. Reads answer at once (none, or false, when the entry is missing or
/// unreadable); writes reach the keyring and are awaited.
struct LastFMKeychainClient
{
    std::function<std::optional<QString>()> sessionKey;
    std::function<std::optional<QString>()> username;
    /// A "sessionKey" entry can be read (an empty text counts).
    std::function<bool()> isAuthenticated;
    /// Replaces the entry; fails with the keychain's error.
    std::function<QCoro::Task<void>(QString)> setSessionKey;
    std::function<QCoro::Task<void>(QString)> setUsername;
    /// Deletes "sessionKey", then "username"; never fails.
    std::function<QCoro::Task<void>()> clear;

    static constexpr const char *dependencyName = "lastFMKeychainClient";
    /// Over the keychain of the instance "lastfm", where the Last.fm channel reads its session key.
    static LastFMKeychainClient liveValue();
    /// Inert: nothing stored, not authenticated, writes and clearing do nothing.
    static LastFMKeychainClient testValue();

    static LastFMKeychainClient over(ChannelKeychain keychain);

    static QString sessionKeyEntry() { return QStringLiteral("sessionKey"); }
    static QString usernameEntry() { return QStringLiteral("username"); }
};

} // namespace tunestead
