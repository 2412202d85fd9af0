/*
 * Binds the Bluesky credential operations to one channel keychain and keeps the protocol client's
 * current configuration. Callers go through the closures that over() builds, while
 * BlueskyBridgeKeychain reads, writes and deletes single entries; both use the bluesky_keys names,
 * so over the same keychain they see each other's changes. Writes are coroutines to be awaited,
 * reads are plain calls. BlueskyConfigStorage puts a copy of its bridge into the configurations it
 * creates.
 */
#include "app/channels/bluesky/bluesky_keychain_client.h"

#include "app/channels/bluesky/bluesky_error.h"

namespace tunestead {

ChannelInstanceID blueskyInstanceID()
{
    return ChannelInstanceID(u"bluesky"_qs);
}

BlueskyKeychainClient BlueskyKeychainClient::over(ChannelKeychain keychain)
{
    BlueskyKeychainClient client;
    // Binds the key now but reads the keychain at each call, so an accessor shows later writes,
    // such as a token saved through the bridge.
    const auto getter = [keychain](QString key) { return [keychain, key] { return keychain.string(key); }; };
    client.accessToken = getter(bluesky_keys::accessToken());
    client.refreshToken = getter(bluesky_keys::refreshToken());
    client.handle = getter(bluesky_keys::handle());
    client.did = getter(bluesky_keys::did());
    client.serviceURL = getter(bluesky_keys::serviceURL());
    client.isAuthenticated = [keychain] {
        return keychain.string(bluesky_keys::accessToken()).has_value()
            && keychain.string(bluesky_keys::handle()).has_value();
    };
    // The coroutine uses the keychain captured in this closure, so the client must stay alive
    // until the task has finished. The arguments are taken by value and live in the coroutine
    // itself.
    client.store = [keychain](BlueskySession session, QString appPassword) -> QCoro::Task<void> {
        // An empty DID becomes a missing value, which has the stored entry removed; otherwise a
        // new account could keep the DID of the earlier one.
        const std::optional<QString> storedDID = session.did.isEmpty() ? std::nullopt : std::optional(session.did);
        const ChannelCredentials::Entries entries {
            { bluesky_keys::accessToken(), session.accessToken },
            { bluesky_keys::refreshToken(), session.refreshToken },
            { bluesky_keys::handle(), session.handle },
            { bluesky_keys::did(), storedDID },
            { bluesky_keys::serviceURL(), session.serviceURL },
            { bluesky_keys::appPassword(), appPassword },
        };
        co_await ChannelCredentials::storeAll(keychain, entries);
    };
    client.clear = [keychain]() -> QCoro::Task<void> { co_await ChannelCredentials::removeAll(keychain); };
    // Covers the keys in bluesky_keys::all(), while store lists its entries itself: a new key
    // belongs in both, or a snapshot would miss it and restore could not put it back.
    client.snapshot = [keychain] { return ChannelCredentials::snapshot(keychain, bluesky_keys::all()); };
    client.restore = [keychain](ChannelCredentials::Entries entries) -> QCoro::Task<void> {
        co_await ChannelCredentials::restore(keychain, entries);
    };
    return client;
}

BlueskyKeychainClient BlueskyKeychainClient::liveValue()
{
    return over(ChannelKeychain(blueskyInstanceID()));
}

BlueskyKeychainClient BlueskyKeychainClient::testValue()
{
    BlueskyKeychainClient client;
    const auto none = [] { return std::optional<QString>(); };
    client.accessToken = none;
    client.refreshToken = none;
    client.handle = none;
    client.did = none;
    client.serviceURL = none;
    client.isAuthenticated = [] { return false; };
    client.store = [](BlueskySession, QString) -> QCoro::Task<void> { co_return; };
    client.clear = []() -> QCoro::Task<void> { co_return; };
    client.snapshot = [] { return ChannelCredentials::Entries(); };
    client.restore = [](ChannelCredentials::Entries) -> QCoro::Task<void> { co_return; };
    return client;
}

BlueskyBridgeKeychain::BlueskyBridgeKeychain(ChannelKeychain keychain)
    : m_keychain(std::move(keychain))
{
}

QString BlueskyBridgeKeychain::read(const QString &key) const
{
    // Only a missing value throws; an entry that holds an empty string is returned as it is.
    const std::optional<QString> value = m_keychain.string(key);
    if (!value)
        throw BlueskyError::of(BlueskyError::Kind::notAuthenticated);
    return *value;
}

QString BlueskyBridgeKeychain::readAccessToken() const { return read(bluesky_keys::accessToken()); }
QString BlueskyBridgeKeychain::readRefreshToken() const { return read(bluesky_keys::refreshToken()); }
QString BlueskyBridgeKeychain::readPassword() const { return read(bluesky_keys::appPassword()); }

QCoro::Task<void> BlueskyBridgeKeychain::saveAccessToken(QString token) const
{
    // The named local stays in the coroutine frame until the write has finished, as does the
    // token. The bridge object itself must also outlive the task.
    const auto entry = bluesky_keys::accessToken();
    co_await m_keychain.set(token, entry);
}

QCoro::Task<void> BlueskyBridgeKeychain::saveRefreshToken(QString token) const
{
    const auto entry = bluesky_keys::refreshToken();
    co_await m_keychain.set(token, entry);
}

QCoro::Task<void> BlueskyBridgeKeychain::savePassword(QString password) const
{
    const auto entry = bluesky_keys::appPassword();
    co_await m_keychain.set(password, entry);
}

QCoro::Task<void> BlueskyBridgeKeychain::deleteAccessToken() const
{
    const auto entry = bluesky_keys::accessToken();
    co_await m_keychain.removeEntry(entry);
}

QCoro::Task<void> BlueskyBridgeKeychain::deleteRefreshToken() const
{
    const auto entry = bluesky_keys::refreshToken();
    co_await m_keychain.removeEntry(entry);
}

QCoro::Task<void> BlueskyBridgeKeychain::deletePassword() const
{
    const auto entry = bluesky_keys::appPassword();
    co_await m_keychain.removeEntry(entry);
}

BlueskyConfigStorage::BlueskyConfigStorage(BlueskyBridgeKeychain bridge)
    : m_bridge(std::move(bridge))
{
}

std::shared_ptr<BlueskyConfiguration> BlueskyConfigStorage::configuration(const QString &serviceURL)
{
    if (m_config && m_config->serviceURL == serviceURL)
        return m_config;
    m_config = std::make_shared<BlueskyConfiguration>(BlueskyConfiguration { serviceURL, m_bridge, std::nullopt });
    return m_config;
}

} // namespace tunestead
