#pragma once

#include "app/persistence/database/channel_instance_id.h"

#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

namespace tunestead {

/// Collaborators that belong to a channel instance rather than to one channel object, kept
/// across rebuilds of the instance's channel: a channel built again after an update gets the
/// same object. The Spotify channel's token provider is one: with a single provider per
/// instance, two refreshes can never race on one keychain. Safe from any thread.
class InstanceCollaborators
{
public:
    /// The instance's object of type T, made by `make` on first request (under the lock, so
    /// concurrent requests get the same object).
    template<typename T>
    std::shared_ptr<T> obtain(const ChannelInstanceID &instanceID, const std::function<std::shared_ptr<T>()> &make)
    {
        std::lock_guard lock(m_mutex);
        auto &slot = m_objects[{ instanceID.rawValue, std::type_index(typeid(T)) }];
        if (!slot)
            slot = make();
        return std::static_pointer_cast<T>(slot);
    }

    /// Drops every object of the instance (it was removed).
    void forget(const ChannelInstanceID &instanceID);
    /// Drops the objects of every instance not listed (after a reload).
    void keepOnly(const QSet<ChannelInstanceID> &instanceIDs);
    /// How many objects the instance has.
    int count(const ChannelInstanceID &instanceID) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<QString, std::type_index>, std::shared_ptr<void>> m_objects;
};

} // namespace tunestead
