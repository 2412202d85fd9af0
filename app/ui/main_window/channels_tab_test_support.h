/*
 * Keeps channel rows in a plain list and hands out a registry and a persistence client whose
 * functions work on that list. Both clients share the rows, the call log and the single pending
 * failure, so a reorder made through one shows up in what the other returns. The closures hold
 * only weak pointers: the test must keep the shared pointer alive while it uses them, and only
 * listing the instances copes with its loss, by giving an empty list.
 */
#pragma once

// A channel registry held in memory for the Channels tab's reducer tests: it records each call
// and can be told to fail the next one.

#include "app/channels/channel_registry.h"
#include "app/channels/channel_registry_error.h"
#include "app/persistence/services/channel_instance_persistence.h"
#include "testing/test_values.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tunestead::testing {

struct MemoryRegistry
{
    QList<ChannelInstance> rows;
    QStringList calls;
    /// The next mutating call throws this.
    std::optional<QString> failNext;
    // Counted apart from `calls`, which gets no entry for a regeneration.
    int regenerations = 0;
    QList<QList<ChannelInstanceID>> storedOrders;
    // Empty means the next added row takes its type's raw value as id.
    QString nextID;

    static ChannelInstance instance(const QString &id, ChannelType type, QString name, bool enabled = false,
        qint64 sortOrder = 0, TextMap config = {})
    {
        // The timestamp is fixed, so it never varies between runs.
        return { ChannelInstanceID(id), type, std::move(name), enabled, std::move(config), sortOrder,
            utc(2025, 3, 1, 12, 0, 0) };
    }

    void throwIfAsked()
    {
        if (failNext) {
            const QString message = *failNext;
            // Cleared before the throw, so one request fails one call and a retry goes through.
            failNext.reset();
            throw std::runtime_error(message.toStdString());
        }
    }

    // The pointer aims into `rows`, so it must not be kept across an append or a removal.
    ChannelInstance *find(const ChannelInstanceID &id)
    {
        for (ChannelInstance &row : rows) {
            if (row.instanceID == id)
                return &row;
        }
        return nullptr;
    }

    ChannelRegistry client(const std::shared_ptr<MemoryRegistry> &self) const
    {
        ChannelRegistry registry = ChannelRegistry::testValue();
        const std::weak_ptr<MemoryRegistry> weak = self;
        registry.allChannelInstances = [weak] {
            auto me = weak.lock();
            QList<ChannelInstance> sorted = me ? me->rows : QList<ChannelInstance>();
            // Stable, because sort orders can tie: with orders 0, 1, 2, removing the middle row
            // leaves two, and the next added row gets 2 again. Tied rows stay in list order.
            std::stable_sort(sorted.begin(), sorted.end(),
                [](const ChannelInstance &a, const ChannelInstance &b) { return a.sortOrder < b.sortOrder; });
            return sorted;
        };
        registry.addInstance = [weak](ChannelType type, QString name, TextMap config) -> QCoro::Task<ChannelInstanceID> {
            auto me = weak.lock();
            // Logged before the failure check, so a failed call is recorded too.
            me->calls << u"add "_qs + rawValue(type) + u' ' + name;
            me->throwIfAsked();
            if (!ChannelRegistry::allowsSeveralInstances(type)) {
                for (const ChannelInstance &row : std::as_const(me->rows)) {
                    if (row.channelType == type)
                        throw ChannelRegistryError::singletonAlreadyExists(type);
                }
            }
            const QString id = me->nextID.isEmpty() ? rawValue(type) : me->nextID;
            // Spent only here: an add that threw above leaves the id for the next attempt.
            me->nextID.clear();
            me->rows.append(instance(id, type, name, false, me->rows.size(), config));
            co_return ChannelInstanceID(id);
        };
        registry.removeInstance = [weak](ChannelInstanceID id, bool deleteAssociatedData) -> QCoro::Task<void> {
            auto me = weak.lock();
            me->calls << u"remove "_qs + id.rawValue + (deleteAssociatedData ? u" with data"_qs : QString());
            me->throwIfAsked();
            me->rows.removeIf([&](const ChannelInstance &row) { return row.instanceID == id; });
            co_return;
        };
        registry.setEnabled = [weak](ChannelInstanceID id, bool enabled) -> QCoro::Task<void> {
            auto me = weak.lock();
            me->calls << u"setEnabled "_qs + id.rawValue + (enabled ? u" true"_qs : u" false"_qs);
            me->throwIfAsked();
            if (ChannelInstance *row = me->find(id))
                row->isEnabled = enabled;
            co_return;
        };
        registry.updateInstance = [weak](ChannelInstance updated) -> QCoro::Task<void> {
            auto me = weak.lock();
            me->calls << u"update "_qs + updated.instanceID.rawValue;
            me->throwIfAsked();
            // Replaces the whole row, its sort order and enabled flag included; an unknown id
            // changes nothing and raises no error.
            if (ChannelInstance *row = me->find(updated.instanceID))
                *row = updated;
            co_return;
        };
        // Does not consult `failNext`, so a pending failure waits for a later call.
        registry.loadInstances = [weak]() -> QCoro::Task<void> {
            weak.lock()->calls << u"load"_qs;
            co_return;
        };
        registry.regenerateAllExportFiles = [weak]() -> QCoro::Task<void> {
            ++weak.lock()->regenerations;
            co_return;
        };
        return registry;
    }

    ChannelInstancePersistence persistence(const std::shared_ptr<MemoryRegistry> &self) const
    {
        ChannelInstancePersistence persistence = ChannelInstancePersistence::testValue();
        const std::weak_ptr<MemoryRegistry> weak = self;
        persistence.updateSortOrder = [weak](QList<ChannelInstanceID> ids) -> QCoro::Task<void> {
            auto me = weak.lock();
            me->calls << u"updateSortOrder"_qs;
            me->throwIfAsked();
            // Reached only when the call does not fail, so a refused order appears in `calls` but
            // not here.
            me->storedOrders.append(ids);
            for (qsizetype i = 0; i < ids.size(); ++i) {
                // An unknown id still uses up its position: for a, x, b with x unknown, a gets 0
                // and b gets 2. Rows not listed keep their old order.
                if (ChannelInstance *row = me->find(ids[i]))
                    row->sortOrder = i;
            }
            co_return;
        };
        return persistence;
    }
};

} // namespace tunestead::testing
