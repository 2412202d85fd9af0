#pragma once

#include "app/channels/channel_keychain.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// The credentials of a Mastodon-compatible account in one instance keychain: "accessToken",
/// "serverURL" and "username", with the answers derived from them. Reads answer at once (none
/// when the entry is missing or unreadable); writes reach the keyring and are awaited.
struct ActivityPubKeychainClient
{
    std::function<std::optional<QString>()> accessToken;
    std::function<std::optional<QString>()> serverURL;
    std::function<std::optional<QString>()> username;
    /// "accessToken" and "serverURL" can both be read (empty texts count).
    std::function<bool()> isAuthenticated;
    /// "@" + user name + "@" + the server's host; none without a user name or a server with a host.
    std::function<std::optional<QString>()> fullHandle;
    /// The host of the stored server address, percent-encoded.
    std::function<std::optional<QString>()> serverHost;
    std::function<QCoro::Task<void>(QString)> setAccessToken;
    std::function<QCoro::Task<void>(QString)> setServerURL;
    std::function<QCoro::Task<void>(QString)> setUsername;
    /// Writes the token, then the server, then the user name; the first failure ends it (the
    /// entries written before stay).
    std::function<QCoro::Task<void>(QString accessToken, QString serverURL, QString username)> store;
    /// Deletes every entry of the instance; never fails.
    std::function<QCoro::Task<void>()> clear;

    static constexpr const char *dependencyName = "activityPubKeychainClient";
    /// Over the keychain of the instance "activitypub".
    static ActivityPubKeychainClient liveValue();
    /// Inert: nothing stored, not authenticated, writes and clearing do nothing.
    static ActivityPubKeychainClient testValue();

    static ActivityPubKeychainClient over(ChannelKeychain keychain);

    static QString accessTokenEntry() { return QStringLiteral("accessToken"); }
    static QString serverURLEntry() { return QStringLiteral("serverURL"); }
    static QString usernameEntry() { return QStringLiteral("username"); }

    /// The host of a server address text, percent-encoded; none when it is no URL with a host.
    static std::optional<QString> hostOf(const QString &serverURL);
};

} // namespace tunestead
