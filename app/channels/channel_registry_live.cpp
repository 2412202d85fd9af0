// The live channel registry: an instance cache and a ready state, each under its own lock.
#include "app/channels/channel_registry.h"

#include "kit/async/ready_latch.h"
#include "kit/settings/settings.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace tunestead {

namespace {

// The record is the authority on the enabled flag: `setEnabled` changes the record and keeps the
// channel, which was built from the earlier one.
struct CachedInstance
{
    ChannelInstance record;
    ChannelPointer channel;
};

// Identifiers drawn for a type that allows several instances before giving up: with four
// hexadecimal digits the cache would need tens of thousands of them to come near this.
constexpr int kMaximumDraws = 1000;

// One object is shared by all closures of a registry. The coroutines below take the `shared_ptr`
// by value, which keeps the state alive across their suspensions.
struct RegistryState
{
    explicit RegistryState(ChannelRegistryEnvironment environment)
        : env(std::move(environment))
    {
    }

    ChannelRegistryEnvironment env;
    // Recursive: the factory builds a channel inside the section of an addition.
    mutable std::recursive_mutex cacheMutex;
    // Guarded by `cacheMutex`, which is released before every `co_await` here: a coroutine may
    // resume on another thread, and a mutex must be unlocked by the thread that locked it.
    QHash<ChannelInstanceID, CachedInstance> cache;
    ReadyLatch ready;

    // Copies the entries out under the lock, so callers can iterate, sort and call into channels
    // without holding it. The order is that of the hash, that is, undefined.
    QList<CachedInstance> snapshot() const
    {
        std::lock_guard lock(cacheMutex);
        return cache.values();
    }

    // Moving entries out is fine because the snapshot is a private copy. Records with sort orders
    // 3, 1 and 2 come back as 1, 2, 3; records with equal orders keep the snapshot's undefined
    // order.
    template<typename Keep> QList<CachedInstance> sortedWhere(Keep keep) const
    {
        QList<CachedInstance> kept;
        for (CachedInstance &entry : snapshot()) {
            if (keep(entry.record))
                kept.append(std::move(entry));
        }
        std::stable_sort(kept.begin(), kept.end(),
            [](const CachedInstance &a, const CachedInstance &b) { return a.record.sortOrder < b.record.sortOrder; });
        return kept;
    }

    // The answer may be outdated as soon as the lock is released, so `updateInstance` looks again
    // under the lock before it writes to the cache.
    bool contains(const ChannelInstanceID &instanceID) const
    {
        std::lock_guard lock(cacheMutex);
        return cache.contains(instanceID);
    }
};

QList<ChannelPointer> channelsOf(const QList<CachedInstance> &entries)
{
    QList<ChannelPointer> channels;
    channels.reserve(entries.size());
    for (const CachedInstance &entry : entries)
        channels.append(entry.channel);
    return channels;
}

// Fetches and builds outside the lock and then swaps the whole cache, so lookups see either the
// old set or the new one and no mixture. An empty result leaves the cache empty, which keeps the
// fallbacks of `isEnabled` and `isConfigured` in force.
QCoro::Task<void> loadInstances(std::shared_ptr<RegistryState> state)
{
    QList<ChannelInstance> records;
    std::exception_ptr failure;
    try {
        records = co_await state->env.persistence.fetchAll();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Waiters are released even when the load fails; the cache keeps what it had.
        state->ready.open();
        std::rethrow_exception(failure);
    }

    QHash<ChannelInstanceID, CachedInstance> fresh;
    QSet<ChannelInstanceID> loaded;
    for (const ChannelInstance &record : std::as_const(records)) {
        // Should two records carry the same identifier, the later one replaces the earlier.
        fresh.insert(record.instanceID, { record, state->env.factory->makeChannel(record) });
        loaded.insert(record.instanceID);
    }
    {
        std::lock_guard lock(state->cacheMutex);
        state->cache = std::move(fresh);
    }
    state->env.factory->collaborators().keepOnly(loaded);
    // Opened last, so whoever waited for a successful first load finds the new cache in place.
    state->ready.open();
}

// Also returns after a failed first load and does not report that failure; only the caller of
// `loadInstances` receives it.
QCoro::Task<void> waitUntilReady(std::shared_ptr<RegistryState> state)
{
    co_await state->ready.wait();
}

// Unlike an update, an addition enters the cache before the database. Check, identifier, sort
// order and insertion share one locked section, so two simultaneous additions cannot both create a
// one-instance type or take the same identifier. Lookups can therefore see the instance while its
// row is still being written.
QCoro::Task<ChannelInstanceID> addInstance(
    std::shared_ptr<RegistryState> state, ChannelType type, QString displayName, TextMap config)
{
    ChannelInstance record;
    {
        std::lock_guard lock(state->cacheMutex);
        const bool several = ChannelRegistry::allowsSeveralInstances(type);
        if (!several) {
            // Compares types rather than identifiers, and a disabled instance counts as well.
            for (const CachedInstance &entry : std::as_const(state->cache)) {
                if (entry.record.channelType == type)
                    throw ChannelRegistryError::singletonAlreadyExists(type);
            }
        }
        // The final identifier for a one-instance type, such as "lastfm"; for the others it is
        // replaced by a drawn one.
        ChannelInstanceID instanceID(rawValue(type));
        if (several) {
            // A drawn identifier that is taken is drawn again: the new instance must never
            // replace a cached one.
            int draws = 0;
            do {
                // Counted before drawing, so 1000 draws are made and the next attempt throws.
                // Nothing has been cached by then, so there is nothing to undo.
                if (++draws > kMaximumDraws)
                    throw std::runtime_error("No free instance identifier for " + rawValue(type).toStdString());
                instanceID = state->env.generateInstanceID(type);
            } while (state->cache.contains(instanceID));
        }
        qint64 sortOrder = 0;
        if (!state->cache.isEmpty()) {
            // Starting from the minimum lets negative orders count: a lone -3 gives -2. Orders 0,
            // 4 and 2 give 5, so gaps are not refilled, and the first instance gets 0.
            qint64 highest = std::numeric_limits<qint64>::min();
            for (const CachedInstance &entry : std::as_const(state->cache))
                highest = std::max(highest, entry.record.sortOrder);
            sortOrder = highest + 1;
        }
        record = { instanceID, type, displayName, false, config, sortOrder, state->env.date() };
        state->cache.insert(instanceID, { record, state->env.factory->makeChannel(record) });
    }

    std::exception_ptr failure;
    try {
        co_await state->env.persistence.insert(record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        {
            std::lock_guard lock(state->cacheMutex);
            // Takes back the early insertion, so a one-instance type can be added again after a
            // failed write.
            state->cache.remove(record.instanceID);
        }
        std::rethrow_exception(failure);
    }
    co_return record.instanceID;
}

// The row is written first: if that throws, the cached record and channel stay as they were. The
// new channel is built before the lock is taken, so lookups do not wait for it.
QCoro::Task<void> updateInstance(std::shared_ptr<RegistryState> state, ChannelInstance record)
{
    if (!state->contains(record.instanceID))
        throw ChannelRegistryError::instanceNotFound(record.instanceID);
    co_await state->env.persistence.update(record);
    ChannelPointer channel = state->env.factory->makeChannel(record);
    std::lock_guard lock(state->cacheMutex);
    // An instance removed meanwhile stays removed.
    if (state->cache.contains(record.instanceID))
        state->cache.insert(record.instanceID, { record, std::move(channel) });
}

QCoro::Task<void> setEnabled(std::shared_ptr<RegistryState> state, ChannelInstanceID instanceID, bool enabled)
{
    CachedInstance entry;
    {
        std::lock_guard lock(state->cacheMutex);
        const auto found = state->cache.constFind(instanceID);
        if (found == state->cache.constEnd())
            throw ChannelRegistryError::instanceNotFound(instanceID);
        entry = *found;
    }
    // Only the copy changes here, so lookups answer with the old flag until the row is written,
    // and a failed write leaves them at that.
    entry.record.isEnabled = enabled;
    co_await state->env.persistence.update(entry.record);
    std::lock_guard lock(state->cacheMutex);
    if (state->cache.contains(instanceID))
        state->cache.insert(instanceID, entry);
}

// Works from the database outwards: rows, cache entry, collaborators, keychain. A failed row
// deletion throws before any of the later steps, and the instance stays available to lookups.
QCoro::Task<void> removeInstance(
    std::shared_ptr<RegistryState> state, ChannelInstanceID instanceID, bool deleteAssociatedData)
{
    if (!state->contains(instanceID))
        throw ChannelRegistryError::instanceNotFound(instanceID);
    co_await state->env.deleteInstanceRows(instanceID, deleteAssociatedData);
    {
        std::lock_guard lock(state->cacheMutex);
        state->cache.remove(instanceID);
    }
    state->env.factory->collaborators().forget(instanceID);
    // Only once the rows are gone: a failed delete leaves the instance with its credentials.
    const ChannelKeychain keychain(instanceID, state->env.factory->sources().keychain);
    co_await keychain.removeAllEntries();
}

QCoro::Task<void> regenerateAllExportFiles(std::shared_ptr<RegistryState> state)
{
    // Holds shared ownership of the channels, so one whose instance is removed during the loop
    // survives until its turn is over. They are handled one after another.
    QList<ChannelPointer> channels;
    for (const CachedInstance &entry : state->snapshot()) {
        if (entry.record.channelType == ChannelType::files && entry.record.isEnabled)
            channels.append(entry.channel);
    }
    for (const ChannelPointer &channel : std::as_const(channels)) {
        // The cast asks whether the channel can rewrite export files at all; one that cannot is
        // skipped without an error.
        const auto *regenerating = dynamic_cast<const ExportFileRegenerating *>(channel.get());
        if (!regenerating)
            continue;
        try {
            co_await regenerating->regenerateAllMonthFiles();
        } catch (...) {
            // One instance's failure does not keep the next from rewriting its files.
        }
    }
}

} // namespace

ChannelRegistry ChannelRegistry::makeLive(ChannelRegistryEnvironment environment)
{
    // Every closure captures this one pointer, so copies of the returned registry work on the same
    // cache. The state lives until the last copy and the last running operation let go of it.
    auto state = std::make_shared<RegistryState>(std::move(environment));
    return {
        .availableChannels = [state] { return state->env.factory->availableChannels(); },
        .channel =
            [state](ChannelType type) {
                const QList<CachedInstance> ofType
                    = state->sortedWhere([type](const ChannelInstance &record) { return record.channelType == type; });
                // The list is sorted, so its first entry has the lowest order; a type without
                // instances gives a null channel.
                return ofType.isEmpty() ? ChannelPointer() : ofType.first().channel;
            },
        .isEnabled =
            [state](ChannelType type) {
                // One snapshot serves both the search and the emptiness test, so a load finishing
                // in between cannot mix the two answers.
                const QList<CachedInstance> entries = state->snapshot();
                for (const CachedInstance &entry : entries) {
                    if (entry.record.channelType == type && entry.record.isEnabled)
                        return true;
                }
                // Any loaded instance, of whatever type, switches the setting off: with only a
                // disabled lastfm cached, files counts as disabled even if the setting lists it.
                if (!entries.isEmpty())
                    return false;
                const Settings *settings = state->env.settings;
                // Without settings the fallback answers false.
                return settings && settings->value(enabledChannelsSetting()).contains(rawValue(type));
            },
        .isConfigured =
            [state](ChannelType type) {
                const QList<CachedInstance> entries = state->snapshot();
                for (const CachedInstance &entry : entries) {
                    // Asked on the snapshot, so the channel's own check runs without the cache
                    // lock held.
                    if (entry.record.channelType == type && entry.channel->isConfigured())
                        return true;
                }
                return entries.isEmpty() && state->env.factory->fallbackIsConfigured(type);
            },
        .loadInstances = [state] { return tunestead::loadInstances(state); },
        .waitUntilReady = [state] { return tunestead::waitUntilReady(state); },
        .allInstances = [state] { return channelsOf(state->snapshot()); },
        .enabledInstances
        = [state] { return channelsOf(state->sortedWhere([](const ChannelInstance &r) { return r.isEnabled; })); },
        .instance =
            [state](ChannelInstanceID instanceID) {
                std::lock_guard lock(state->cacheMutex);
                const auto found = state->cache.constFind(instanceID);
                // The pointer is copied under the lock, so the caller's channel outlives a later
                // removal or replacement in the cache.
                return found == state->cache.constEnd() ? ChannelPointer() : found->channel;
            },
        .instancesOfType =
            [state](ChannelType type) {
                return channelsOf(
                    state->sortedWhere([type](const ChannelInstance &record) { return record.channelType == type; }));
            },
        .addInstance =
            [state](ChannelType type, QString displayName, TextMap config) {
                // The qualification is needed: inside this member function the plain name would
                // find the registry's own field instead of the coroutine.
                return tunestead::addInstance(state, type, std::move(displayName), std::move(config));
            },
        .removeInstance =
            [state](ChannelInstanceID instanceID, bool deleteAssociatedData) {
                return tunestead::removeInstance(state, std::move(instanceID), deleteAssociatedData);
            },
        .updateInstance
        = [state](ChannelInstance record) { return tunestead::updateInstance(state, std::move(record)); },
        .allChannelInstances =
            [state] {
                QList<ChannelInstance> records;
                // Keeps every record; the filter is used here only for its sorting.
                for (const CachedInstance &entry : state->sortedWhere([](const ChannelInstance &) { return true; }))
                    records.append(entry.record);
                return records;
            },
        .setEnabled = [state](ChannelInstanceID instanceID,
                          bool enabled) { return tunestead::setEnabled(state, std::move(instanceID), enabled); },
        .regenerateAllExportFiles = [state] { return tunestead::regenerateAllExportFiles(state); },
    };
}

} // namespace tunestead
