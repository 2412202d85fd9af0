#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_type.h"
#include "kit/keychain/keychain_store.h"
#include "kit/settings/setting_key.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// The keychain item store every channel keychain reads and writes: the Secret Service in the
/// application (loading starts on first use), an in-memory store in tests.
struct ChannelKeychainStore
{
    using Value = std::shared_ptr<KeychainStore>;
    static constexpr const char *dependencyName = "channelKeychain";
    static Value liveValue();
    static Value testValue();
};

/// The credentials of one channel instance: tokens, session keys, user names, server addresses,
/// each an entry (account) under the instance's own keychain service, so two instances of one
/// type never see each other's entries. A small value: cheap to build, copy and use from any
/// thread; building one touches nothing in the keychain.
///
/// Reads are synchronous and answer from the store's in-memory copy of the keyring, so an entry
/// written anywhere in the program is seen by the next read. Writes and removals reach the
/// keyring first and are awaited.
class ChannelKeychain
{
public:
    /// The per-instance keychain, over the store of the dependency container in force.
    explicit ChannelKeychain(ChannelInstanceID instanceID);
    ChannelKeychain(ChannelInstanceID instanceID, std::shared_ptr<KeychainStore> store);

    /// The keychain a type used before channel instances existed: for lastfm, listenbrainz,
    /// lbCompatible and activitypub the bundle identifier, "." and "LastFM", "ListenBrainz",
    /// "LBCompatible1" or "ActivityPub"; for every other type the keychain of its default instance.
    static ChannelKeychain legacy(ChannelType type);
    static ChannelKeychain legacy(ChannelType type, std::shared_ptr<KeychainStore> store);

    /// The bundle identifier, ".channel." and the identifier's text.
    static QString serviceName(const ChannelInstanceID &instanceID);
    /// The same for a given bundle identifier ("notABundle" when it is empty).
    static QString serviceName(const QString &bundleIdentifier, const ChannelInstanceID &instanceID);

    const ChannelInstanceID &instanceID() const { return m_instanceID; }
    const QString &service() const { return m_service; }

    /// The entry's text; none when it is missing or cannot be read (also not valid UTF-8), and
    /// while its removal is pending (the keyring still holds what a removed channel stored).
    std::optional<QString> string(const QString &key) const;
    /// The entry's text, or the reason there is none as a KeychainError: Unavailable or Locked
    /// when the keyring cannot be read (or has not been loaded yet), ItemNotFound, DecodeFailed.
    /// Channels read their credentials this way when publishing, so a keyring that is locked or
    /// absent counts as a passing failure, not as missing credentials.
    QString requiredString(const QString &key) const;
    /// Whether the keyring's items are loaded and writes reach it.
    bool isAvailable() const;

    /// Stores the text under the entry, replacing an earlier value; fails with a KeychainError.
    QCoro::Task<void> set(QString value, QString key) const;
    /// Deletes the entry; a missing entry is no failure. A removal the keychain did not take
    /// (locked, closed, gone) is kept as pending and carried out once it opens again.
    QCoro::Task<void> removeEntry(QString key) const;
    /// Deletes every entry of the service, kept as pending the same way when refused.
    QCoro::Task<void> removeAllEntries() const;

    /// Failure injection for tests: every write fails with InteractionNotAllowed before the
    /// keychain is touched. Off in every keychain the system builds.
    bool forcesSetFailure() const { return m_forceSetFailure; }
    void setForceSetFailure(bool fails) { m_forceSetFailure = fails; }

    const std::shared_ptr<KeychainStore> &store() const { return m_store; }

private:
    ChannelKeychain(ChannelInstanceID instanceID, QString service, std::shared_ptr<KeychainStore> store);

    ChannelInstanceID m_instanceID;
    QString m_service;
    bool m_forceSetFailure = false;
    std::shared_ptr<KeychainStore> m_store;
};

class Settings;

/// Keychain removals the keychain did not take: kept in the standard settings by service (and
/// account) only, never with a secret, so they outlive a restart, and carried out as soon as the
/// keychain is open again. A value stored again under a pending entry ends its removal.
struct PendingKeychainRemovals
{
    /// Each entry is a service, or a service, a line break and an account.
    static SettingKey<QStringList> setting();
    static void add(Settings &settings, const QString &service, const std::optional<QString> &account);
    /// Ends what is pending for one entry: it was stored again or removed. A pending removal of
    /// the whole service stays: it still names the service's other entries.
    static void drop(Settings &settings, const QString &service, const QString &account);
    static bool holds(const Settings &settings, const QString &service);
    /// Whether the entry is to be removed: it, or its whole service, is pending.
    static bool names(const Settings &settings, const QString &service, const QString &account);
    /// Carries out every pending removal while the keychain is fully open; keeps what fails.
    static QCoro::Task<void> carryOut(std::shared_ptr<KeychainStore> store, Settings *settings);
    /// What the user is told when a removal is left pending.
    static QString notice();
};

} // namespace tunestead
