#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/web_service/channel_credentials.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// The entries of the Bluesky instance's keychain.
namespace bluesky_keys {
inline QString accessToken() { return u"accessToken"_qs; }
inline QString refreshToken() { return u"refreshToken"_qs; }
inline QString handle() { return u"handle"_qs; }
inline QString did() { return u"did"_qs; }
inline QString serviceURL() { return u"serviceURL"_qs; }
inline QString appPassword() { return u"appPassword"_qs; }
/// The six, in the order a sign-in writes them.
inline QStringList all() { return { accessToken(), refreshToken(), handle(), did(), serviceURL(), appPassword() }; }
} // namespace bluesky_keys

/// The instance identifier of the single Bluesky instance.
ChannelInstanceID blueskyInstanceID();

/// What a sign-in gives.
struct BlueskySession
{
    QString accessToken;
    QString refreshToken;
    QString handle;
    QString did;
    QString serviceURL;

    friend bool operator==(const BlueskySession &, const BlueskySession &) = default;
};

/// The account a session belongs to, as the server reported it.
struct BlueskyUserSession
{
    QString handle;
    QString did;
    QString serviceURL;

    friend bool operator==(const BlueskyUserSession &, const BlueskyUserSession &) = default;
};

/// What a session check gives: the account and the server it was checked on.
struct ValidatedBlueskySession
{
    QString handle;
    BlueskyUserSession userSession;
};

/// The Bluesky credentials as the sign-in, the post dialog, the settings page and the client
/// reach them. Reads never fail (an unreadable entry is missing).
struct BlueskyKeychainClient
{
    std::function<std::optional<QString>()> accessToken;
    std::function<std::optional<QString>()> refreshToken;
    std::function<std::optional<QString>()> handle;
    std::function<std::optional<QString>()> did;
    std::function<std::optional<QString>()> serviceURL;
    /// "accessToken" and "handle" both readable; the values are not examined.
    std::function<bool()> isAuthenticated;
    /// Writes the six entries in order; a session without DID removes the stored one. When a
    /// write fails, the entries get their earlier values back and the failure is thrown.
    std::function<QCoro::Task<void>(BlueskySession session, QString appPassword)> store;
    /// Removes every entry; throws when the keyring refuses.
    std::function<QCoro::Task<void>()> clear;
    /// The six entries as stored now, and putting them back as they were: a sign-in that fails
    /// after the session tokens were written leaves the account connected before untouched.
    std::function<ChannelCredentials::Entries()> snapshot;
    std::function<QCoro::Task<void>(ChannelCredentials::Entries)> restore;

    static constexpr const char *dependencyName = "blueskyKeychainClient";
    /// Over the keychain of instance "bluesky" in the container's keychain store.
    static BlueskyKeychainClient liveValue();
    /// Nothing stored; writes do nothing.
    static BlueskyKeychainClient testValue();
    static BlueskyKeychainClient over(ChannelKeychain keychain);
};

/// Where the protocol client keeps the session tokens it obtains: the same keychain entries.
/// Reads of a missing or unreadable entry throw `BlueskyError::notAuthenticated`.
class BlueskyBridgeKeychain
{
public:
    explicit BlueskyBridgeKeychain(ChannelKeychain keychain);

    QString readAccessToken() const;
    QString readRefreshToken() const;
    QString readPassword() const;
    QCoro::Task<void> saveAccessToken(QString token) const;
    QCoro::Task<void> saveRefreshToken(QString token) const;
    QCoro::Task<void> savePassword(QString password) const;
    QCoro::Task<void> deleteAccessToken() const;
    QCoro::Task<void> deleteRefreshToken() const;
    QCoro::Task<void> deletePassword() const;

    const ChannelKeychain &keychain() const { return m_keychain; }

private:
    QString read(const QString &key) const;
    ChannelKeychain m_keychain;
};

/// One server's protocol configuration: its address, the token store and the session the
/// client recorded there.
struct BlueskyConfiguration
{
    QString serviceURL;
    BlueskyBridgeKeychain keychain;
    std::optional<BlueskyUserSession> userSession;
};

/// The configuration in use (GUI thread only): kept until another server is asked for.
class BlueskyConfigStorage
{
public:
    explicit BlueskyConfigStorage(BlueskyBridgeKeychain bridge);

    const BlueskyBridgeKeychain &bridgeKeychain() const { return m_bridge; }
    /// The kept configuration when it is for `serviceURL`, else a new one that replaces it.
    std::shared_ptr<BlueskyConfiguration> configuration(const QString &serviceURL);
    const std::shared_ptr<BlueskyConfiguration> &config() const { return m_config; }
    void setConfig(std::shared_ptr<BlueskyConfiguration> config) { m_config = std::move(config); }

private:
    BlueskyBridgeKeychain m_bridge;
    std::shared_ptr<BlueskyConfiguration> m_config;
};

} // namespace tunestead
