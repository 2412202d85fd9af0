#pragma once

#include "app/channels/channel_factory.h"
#include "app/channels/channel_kind.h"
#include "app/channels/channel_registry_error.h"
#include "app/channels/output_channel.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/services/channel_instance_persistence.h"
#include "kit/async/generators.h"
#include "kit/settings/setting_key.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tunestead {

class Settings;

/// What the live registry works with.
struct ChannelRegistryEnvironment
{
    ChannelInstancePersistence persistence;
    /// Deletes the instance's outbox entries, its publications when asked, and its row, in one
    /// transaction.
    std::function<QCoro::Task<void>(ChannelInstanceID instanceID, bool deleteAssociatedData)> deleteInstanceRows;
    std::shared_ptr<ChannelFactory> factory;
    /// Read for the `enabledChannels` fallback; must outlive the registry.
    Settings *settings = nullptr;
    /// The creation time of added instances.
    DateGenerator date;
    /// Draws the identifier of a new instance of a type that allows several.
    std::function<ChannelInstanceID(ChannelType)> generateInstanceID;

    /// The persistence client, the factory and the standard settings of the container in
    /// force, the shared database, live dates and random identifiers.
    static ChannelRegistryEnvironment live();
};

/// The one holder of the configured channel instances while the application runs: for every
/// stored instance the record and the channel built for it. Every change to an instance goes
/// through it, and it writes the database before its own copy. Lookups answer from memory
/// without suspending, from any thread; channels are built only when instances are loaded,
/// added or updated.
///
/// The dependency `channelRegistry`. Its test value answers empty lists, no channel and false,
/// and reports the mutating operations as unimplemented calls.
struct ChannelRegistry
{
    /// The 13 channel kinds in the factory's fixed order.
    std::function<QList<ChannelKindPointer>()> availableChannels;
    /// Of the type's instances the one with the lowest sort order, enabled or not.
    std::function<ChannelPointer(ChannelType)> channel;
    /// Some instance of the type is enabled; while no instance is loaded, the setting
    /// `enabledChannels` decides.
    std::function<bool(ChannelType)> isEnabled;
    /// Some instance of the type reports itself configured; while no instance is loaded, the
    /// factory's per-type check decides.
    std::function<bool(ChannelType)> isConfigured;
    /// Reads every instance, builds their channels, replaces the cache and marks the registry
    /// ready (also when the read fails, which then reaches the caller).
    std::function<QCoro::Task<void>()> loadInstances;
    /// Returns once the first load has ended.
    std::function<QCoro::Task<void>()> waitUntilReady;
    /// Every channel, in no defined order.
    std::function<QList<ChannelPointer>()> allInstances;
    /// The enabled instances' channels, by ascending sort order.
    std::function<QList<ChannelPointer>()> enabledInstances;
    std::function<ChannelPointer(ChannelInstanceID)> instance;
    /// The type's channels, enabled or not, by ascending sort order.
    std::function<QList<ChannelPointer>(ChannelType)> instancesOfType;
    /// A new disabled instance, last in the order; its identifier. Fails with
    /// `singletonAlreadyExists` for a one-instance type that has its instance.
    std::function<QCoro::Task<ChannelInstanceID>(ChannelType type, QString displayName, TextMap config)> addInstance;
    /// Deletes the instance with its outbox entries (and publications when asked) in one
    /// transaction, then its keychain items. Fails with `instanceNotFound` for an unknown one.
    std::function<QCoro::Task<void>(ChannelInstanceID instanceID, bool deleteAssociatedData)> removeInstance;
    /// Stores the record as given and rebuilds its channel.
    std::function<QCoro::Task<void>(ChannelInstance instance)> updateInstance;
    /// The records, by ascending sort order.
    std::function<QList<ChannelInstance>()> allChannelInstances;
    /// Stores the flag; the channel is kept.
    std::function<QCoro::Task<void>(ChannelInstanceID instanceID, bool enabled)> setEnabled;
    /// Has every enabled Files instance rewrite its export files; failures are dropped.
    std::function<QCoro::Task<void>()> regenerateAllExportFiles;

    static constexpr const char *dependencyName = "channelRegistry";
    static ChannelRegistry liveValue();
    static ChannelRegistry testValue();

    static ChannelRegistry makeLive(ChannelRegistryEnvironment environment);

    /// The types that allow several instances: lbCompatible and customRocksky.
    static bool allowsSeveralInstances(ChannelType type);

    /// A new identifier for a type that allows several instances: the raw value, ":" and four
    /// random upper-case hexadecimal digits.
    static ChannelInstanceID drawInstanceID(ChannelType type);

    /// The legacy list of enabled types, read while no instance is loaded.
    static SettingKey<QStringList> enabledChannelsSetting();
};

/// Deletes an instance's outbox entries, its publications when `deleteAssociatedData` is set,
/// and its row, in one write transaction.
QCoro::Task<void> deleteChannelInstanceRows(
    PersistenceContext context, ChannelInstanceID instanceID, bool deleteAssociatedData);

} // namespace tunestead
