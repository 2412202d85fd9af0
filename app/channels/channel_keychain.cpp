#include "app/channels/channel_keychain.h"

#include "basics/app_details/app_details.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/libsecret_keychain_store.h"
#include "kit/keychain/memory_keychain_store.h"

namespace tunestead {

ChannelKeychainStore::Value ChannelKeychainStore::liveValue()
{
    return std::make_shared<LibsecretKeychainStore>();
}

ChannelKeychainStore::Value ChannelKeychainStore::testValue()
{
    return std::make_shared<MemoryKeychainStore>();
}

namespace {

std::optional<QString> legacySuffix(ChannelType type)
{
    switch (type) {
    case ChannelType::lastfm:
        return QStringLiteral("LastFM");
    case ChannelType::listenbrainz:
        return QStringLiteral("ListenBrainz");
    case ChannelType::lbCompatible:
        return QStringLiteral("LBCompatible1");
    case ChannelType::activitypub:
        return QStringLiteral("ActivityPub");
    default:
        break;
    }
    return std::nullopt;
}

QString bundleOrPlaceholder(const QString &bundleIdentifier)
{
    return bundleIdentifier.isEmpty() ? QStringLiteral("notABundle") : bundleIdentifier;
}

QCoro::Task<void> storeEntry(std::shared_ptr<KeychainStore> store, QString service, QString key, QString value)
{
    co_await store->set(service, key, value);
}

QCoro::Task<void> removeQuietly(std::shared_ptr<KeychainStore> store, QString service, std::optional<QString> key)
{
    if (!store)
        co_return;
    try {
        if (key)
            co_await store->remove(service, *key);
        else
            co_await store->removeAll(service);
    } catch (...) {
        // Removal reports nothing: a missing entry and a keyring failure end alike.
    }
}

QCoro::Task<void> failWith(KeychainError error)
{
    throw error;
    co_return;
}

} // namespace

ChannelKeychain::ChannelKeychain(ChannelInstanceID instanceID)
    : ChannelKeychain(std::move(instanceID), dependency<ChannelKeychainStore>())
{
}

ChannelKeychain::ChannelKeychain(ChannelInstanceID instanceID, std::shared_ptr<KeychainStore> store)
    : m_instanceID(std::move(instanceID))
    , m_service(serviceName(m_instanceID))
    , m_store(std::move(store))
{
}

ChannelKeychain::ChannelKeychain(ChannelInstanceID instanceID, QString service, std::shared_ptr<KeychainStore> store)
    : m_instanceID(std::move(instanceID))
    , m_service(std::move(service))
    , m_store(std::move(store))
{
}

ChannelKeychain ChannelKeychain::legacy(ChannelType type)
{
    return legacy(type, dependency<ChannelKeychainStore>());
}

ChannelKeychain ChannelKeychain::legacy(ChannelType type, std::shared_ptr<KeychainStore> store)
{
    ChannelInstanceID instanceID(rawValue(type));
    if (const std::optional<QString> suffix = legacySuffix(type)) {
        const QString service = bundleOrPlaceholder(AppDetails::idString()) + QLatin1Char('.') + *suffix;
        return ChannelKeychain(std::move(instanceID), service, std::move(store));
    }
    return ChannelKeychain(std::move(instanceID), std::move(store));
}

QString ChannelKeychain::serviceName(const ChannelInstanceID &instanceID)
{
    return serviceName(AppDetails::idString(), instanceID);
}

QString ChannelKeychain::serviceName(const QString &bundleIdentifier, const ChannelInstanceID &instanceID)
{
    return bundleOrPlaceholder(bundleIdentifier) + QStringLiteral(".channel.") + instanceID.rawValue;
}

std::optional<QString> ChannelKeychain::string(const QString &key) const
{
    if (!m_store)
        return std::nullopt;
    return m_store->string(m_service, key);
}

QString ChannelKeychain::requiredString(const QString &key) const
{
    if (!m_store)
        throw KeychainError::unavailable(QStringLiteral("no keychain store"));
    if (m_store->status() == KeychainStatus::Loading && !m_store->data(m_service, key))
        throw KeychainError::unavailable(QStringLiteral("the keyring is still being read"));
    return m_store->readString(m_service, key);
}

bool ChannelKeychain::isAvailable() const
{
    return m_store && m_store->isAvailable();
}

QCoro::Task<void> ChannelKeychain::set(QString value, QString key) const
{
    if (m_forceSetFailure || !m_store)
        return failWith(m_store ? KeychainError::interactionNotAllowed()
                                : KeychainError::unavailable(QStringLiteral("no keychain store")));
    return storeEntry(m_store, m_service, std::move(key), std::move(value));
}

QCoro::Task<void> ChannelKeychain::removeEntry(QString key) const
{
    return removeQuietly(m_store, m_service, std::move(key));
}

QCoro::Task<void> ChannelKeychain::removeAllEntries() const
{
    return removeQuietly(m_store, m_service, std::nullopt);
}

} // namespace tunestead
