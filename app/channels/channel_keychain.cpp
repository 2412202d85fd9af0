/*
 * Gives each channel instance its own keychain service and reads, writes and removes its entries
 * through a shared store. Writes and removals run as coroutines that keep the store and a list of
 * pending removals in the settings in step: a refused removal is added to the list, a successful
 * write takes its entry off. Reads look at that list before they ask the store, so an entry
 * waiting for removal reads as absent. The channel side uses the list in Settings::standard(),
 * while carryOut works on the settings it is given, so both need the same object to agree.
 */
#include "app/channels/channel_keychain.h"

#include "basics/app_details/app_details.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/libsecret_keychain_store.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"

#include <QLoggingCategory>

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

// No suffix tells legacy() to fall back to the default instance's service. The texts are part of
// service names under which entries were stored: changing one makes those entries unreachable.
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

// Keeps a service name from starting with a bare dot when there is no bundle identifier: "maloja"
// then gives "notABundle.channel.maloja".
QString bundleOrPlaceholder(const QString &bundleIdentifier)
{
    return bundleIdentifier.isEmpty() ? QStringLiteral("notABundle") : bundleIdentifier;
}

Q_LOGGING_CATEGORY(lcChannelKeychain, TUNESTEAD_BUNDLE_ID ".ChannelKeychain")

const QChar kAccountSeparator = u'\n';

// With service "app.channel.maloja", account "username" gives "app.channel.maloja\nusername", and
// no account gives the service alone. carryOut splits at the first line break, so a service name
// must not contain one.
QString pendingEntry(const QString &service, const std::optional<QString> &account)
{
    return account ? service + kAccountSeparator + *account : service;
}

// Matches the whole entry text: forgetting a service leaves entries of single accounts alone, and
// the other way round. The settings are written only when something was taken out.
void forgetPending(Settings &settings, const QString &entry)
{
    QStringList pending = settings.value(PendingKeychainRemovals::setting());
    if (pending.removeAll(entry) > 0)
        settings.setValue(PendingKeychainRemovals::setting(), pending);
}

// The parameters are taken by value so that they live in the coroutine frame across the awaits; a
// reference into a short-lived keychain could dangle.
QCoro::Task<void> storeEntry(std::shared_ptr<KeychainStore> store, QString service, QString key, QString value)
{
    Settings &settings = Settings::standard();
    // A removal of the whole service was asked for before this value: it goes first and takes
    // what it named, the other entries too, and not the value stored after it. Refused, the value
    // is not stored either and the removal stays pending.
    if (settings.value(PendingKeychainRemovals::setting()).contains(service)) {
        co_await store->removeAll(service);
        forgetPending(settings, service);
    }
    co_await store->set(service, key, value);
    // Reached only when set() did not throw, so a refused write leaves the removal of the old
    // value pending.
    PendingKeychainRemovals::drop(settings, service, key);
}

/// Whether the removal ended as it should: done, or nothing there to remove.
QCoro::Task<bool> tryRemoval(std::shared_ptr<KeychainStore> store, QString service, std::optional<QString> key)
{
    try {
        if (key)
            co_await store->remove(service, *key);
        else
            co_await store->removeAll(service);
    } catch (const KeychainError &error) {
        if (error.code() == KeychainError::Code::ItemNotFound)
            co_return true;
        qCWarning(lcChannelKeychain).noquote()
            << "Keychain removal for" << service << "left pending:" << error.description();
        co_return false;
    } catch (...) {
        // Any other exception also counts as not removed and stops here, so removeQuietly still
        // records the removal and carryOut goes on to its next entry.
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> removeQuietly(std::shared_ptr<KeychainStore> store, QString service, std::optional<QString> key)
{
    if (!store)
        co_return;
    // Service and key are copied, not moved, because add() below needs them when the removal is
    // refused.
    const bool removed = co_await tryRemoval(store, service, key);
    // No secret may outlive its channel: what the keychain did not take is done later.
    if (!removed)
        PendingKeychainRemovals::add(Settings::standard(), service, key);
}

QCoro::Task<void> failWith(KeychainError error)
{
    throw error;
    // Never reached, but it makes this function a coroutine: the exception is then kept in the
    // task and thrown where the task is awaited, not at the call of set().
    co_return;
}

} // namespace

ChannelKeychain::ChannelKeychain(ChannelInstanceID instanceID)
    : ChannelKeychain(std::move(instanceID), dependency<ChannelKeychainStore>())
{
}

// The service name is built from the member, which is declared first and so already initialised;
// the parameter has been moved from by then.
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

// Only the service differs from the per-instance keychain. For lastfm and the bundle identifier
// "app" the service is "app.LastFM", while the instance ID is still the type's raw value.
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
    if (!m_store || PendingKeychainRemovals::names(Settings::standard(), m_service, key))
        return std::nullopt;
    return m_store->string(m_service, key);
}

QString ChannelKeychain::requiredString(const QString &key) const
{
    if (!m_store)
        throw KeychainError::unavailable(QStringLiteral("no keychain store"));
    // An entry of a channel removed while the keyring was locked belongs to no instance now,
    // also not to one added again under the same identifier.
    if (PendingKeychainRemovals::names(Settings::standard(), m_service, key))
        throw KeychainError::itemNotFound(m_service, key);
    // While the keyring loads, an absent entry may just not have been read yet, so it must not be
    // reported as ItemNotFound. An entry that is already there is returned even during loading.
    if (m_store->status() == KeychainStatus::Loading && !m_store->data(m_service, key))
        throw KeychainError::unavailable(QStringLiteral("the keyring is still being read"));
    return m_store->readString(m_service, key);
}

bool ChannelKeychain::isAvailable() const
{
    return m_store && m_store->isAvailable();
}

// Takes the value before the key, while storeEntry and the store take the key first. The task gets
// its own copies of store and service, so this keychain need not outlive it.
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

SettingKey<QStringList> PendingKeychainRemovals::setting()
{
    return { QStringLiteral("pendingKeychainRemovals"), {} };
}

void PendingKeychainRemovals::add(Settings &settings, const QString &service, const std::optional<QString> &account)
{
    QStringList pending = settings.value(setting());
    const QString entry = pendingEntry(service, account);
    // Removing the whole service covers its entries.
    if (pending.contains(entry) || pending.contains(service))
        return;
    // The line break in the prefix matters: without it, removing "app.channel.lbCompatible" would
    // also drop the pending entries of "app.channel.lbCompatible:0A1B".
    if (!account)
        pending.removeIf([&](const QString &held) { return held.startsWith(service + kAccountSeparator); });
    pending.append(entry);
    settings.setValue(setting(), pending);
}

void PendingKeychainRemovals::drop(Settings &settings, const QString &service, const QString &account)
{
    forgetPending(settings, pendingEntry(service, account));
}

bool PendingKeychainRemovals::names(const Settings &settings, const QString &service, const QString &account)
{
    const QStringList pending = settings.value(setting());
    return pending.contains(service) || pending.contains(pendingEntry(service, account));
}

// Broader than names(): one pending account is enough, even if the service's other entries can
// still be read.
bool PendingKeychainRemovals::holds(const Settings &settings, const QString &service)
{
    const QStringList pending = settings.value(setting());
    return std::any_of(pending.cbegin(), pending.cend(), [&](const QString &held) {
        return held == service || held.startsWith(service + kAccountSeparator);
    });
}

// The settings are used again after each await, so they must outlive the task.
QCoro::Task<void> PendingKeychainRemovals::carryOut(std::shared_ptr<KeychainStore> store, Settings *settings)
{
    if (!store || !settings)
        co_return;
    const QStringList pending = settings->value(setting());
    // Walks a copy, since the stored list changes along the way. The check below is repeated for
    // each entry because the keychain can close during an await.
    for (const QString &entry : pending) {
        // Only a keychain that is fully open: a removal would otherwise show an unlock prompt
        // the user did not ask for.
        if (!store->isAvailable() || store->unavailableError())
            co_return;
        const qsizetype separator = entry.indexOf(kAccountSeparator);
        const QString service = separator < 0 ? entry : entry.left(separator);
        const std::optional<QString> account
            = separator < 0 ? std::nullopt : std::optional<QString>(entry.mid(separator + 1));
        const bool removed = co_await tryRemoval(store, service, account);
        if (!removed)
            continue;
        // Read afresh: add() or drop() may have changed the list during the await, and writing
        // back the earlier copy would undo that.
        QStringList left = settings->value(setting());
        left.removeAll(entry);
        settings->setValue(setting(), left);
        qCInfo(lcChannelKeychain).noquote() << "Carried out the keychain removal for" << service;
    }
}

QString PendingKeychainRemovals::notice()
{
    return QStringLiteral("The keyring is not open: the token will be removed from the keyring once it is unlocked.");
}

} // namespace tunestead
