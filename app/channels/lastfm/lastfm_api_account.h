#pragma once

#include "app/channels/channel_keychain.h"

#include <QString>

#include <optional>

namespace tunestead {

class Settings;

/// The Last.fm API account every call is signed with: the API key and shared secret the build
/// carries (settings "lastFMAPIKey" and "lastFMSharedSecret"), or, in a build without them, the
/// user's own, which the Last.fm page keeps in the Last.fm keychain (never in the settings file).
/// That keychain is the one of the whole program, so disconnecting or losing a session, which
/// clears the instance's keychain, leaves the account alone.
struct LastFMAPIAccount
{
    QString apiKey;
    QString sharedSecret;

    bool operator==(const LastFMAPIAccount &) const = default;

    /// The entries of the user's own account.
    static QString apiKeyEntry() { return QStringLiteral("apiKey"); }
    static QString sharedSecretEntry() { return QStringLiteral("sharedSecret"); }
    /// Where the user's own account is kept: the Last.fm keychain, over the store in force.
    static ChannelKeychain keychain();

    /// The build's account, when it carries both values.
    static std::optional<LastFMAPIAccount> builtIn(const Settings &settings);
    /// The user's own account, when both entries hold more than white space.
    static std::optional<LastFMAPIAccount> stored(const ChannelKeychain &keychain);
    /// The build's account, else the user's own; none while neither is there.
    static std::optional<LastFMAPIAccount> current(const Settings &settings, const ChannelKeychain &keychain);
};

} // namespace tunestead
