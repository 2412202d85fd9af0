#include "app/channels/lastfm/lastfm_keychain_client.h"

#include "kit/async/ready_task.h"

namespace tunestead {

namespace {

// The keychain is taken by value so that the coroutine frame owns a copy, which stays valid across
// both awaits even if the calling lambda is gone.
QCoro::Task<void> clearBoth(ChannelKeychain keychain)
{
    // Each removal ignores its own failure (a missing entry included), so the second always runs.
    const auto sessionKeyEntry = LastFMKeychainClient::sessionKeyEntry();
    co_await keychain.removeEntry(sessionKeyEntry);
    const auto usernameEntry = LastFMKeychainClient::usernameEntry();
    co_await keychain.removeEntry(usernameEntry);
}

} // namespace

LastFMKeychainClient LastFMKeychainClient::over(ChannelKeychain keychain)
{
    LastFMKeychainClient client;
    // Each lambda captures its own copy of the keychain, so the client can outlive the argument
    // passed in.
    client.sessionKey = [keychain] { return keychain.string(sessionKeyEntry()); };
    client.username = [keychain] { return keychain.string(usernameEntry()); };
    client.isAuthenticated = [keychain] { return keychain.string(sessionKeyEntry()).has_value(); };
    client.setSessionKey = [keychain](QString value) { return keychain.set(std::move(value), sessionKeyEntry()); };
    client.setUsername = [keychain](QString value) { return keychain.set(std::move(value), usernameEntry()); };
    client.clear = [keychain] { return clearBoth(keychain); };
    return client;
}

LastFMKeychainClient LastFMKeychainClient::liveValue()
{
    return over(ChannelKeychain(ChannelInstanceID(QStringLiteral("lastfm"))));
}

LastFMKeychainClient LastFMKeychainClient::testValue()
{
    LastFMKeychainClient client;
    client.sessionKey = []() -> std::optional<QString> { return std::nullopt; };
    client.username = []() -> std::optional<QString> { return std::nullopt; };
    client.isAuthenticated = [] { return false; };
    // An already finished task lets callers await these writes as they would the real ones.
    client.setSessionKey = [](QString) { return readyTask(); };
    client.setUsername = [](QString) { return readyTask(); };
    client.clear = [] { return readyTask(); };
    return client;
}

} // namespace tunestead
