/*
 * Removes and counts kept objects by instance. Map keys pair an instance id with a type, so
 * matching the first half reaches the instance's objects of every type. Each method holds the
 * mutex for its whole pass.
 */
#include "app/channels/instance_collaborators.h"

namespace tunestead {

void InstanceCollaborators::forget(const ChannelInstanceID &instanceID)
{
    std::lock_guard lock(m_mutex);
    // Only the map's reference goes; a channel still holding the shared pointer keeps the object
    // alive.
    std::erase_if(m_objects, [&](const auto &entry) { return entry.first.first == instanceID.rawValue; });
}

void InstanceCollaborators::keepOnly(const QSet<ChannelInstanceID> &instanceIDs)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(
        m_objects, [&](const auto &entry) { return !instanceIDs.contains(ChannelInstanceID(entry.first.first)); });
}

int InstanceCollaborators::count(const ChannelInstanceID &instanceID) const
{
    std::lock_guard lock(m_mutex);
    int found = 0;
    for (const auto &entry : m_objects) {
        if (entry.first.first == instanceID.rawValue)
            ++found;
    }
    return found;
}

} // namespace tunestead
