/*
 * Answers questions about one listen by scanning the publication and outbox lists it already
 * carries, without touching the database. The lookups return copies, so changing a result leaves
 * the lists as they were, and an empty list gives nullopt.
 */
#include "app/persistence/database/track_with_context.h"

namespace tunestead {

namespace {

// List order decides between several instances of one type: the earlier entry wins and the later
// one can't be reached this way.
template<typename Entry> std::optional<Entry> firstOfType(const QList<Entry> &entries, ChannelType type)
{
    for (const Entry &entry : entries) {
        if (entry.channelID.channelType() == type)
            return entry;
    }
    return std::nullopt;
}

template<typename Entry>
std::optional<Entry> firstOfInstance(const QList<Entry> &entries, const ChannelInstanceID &instanceID)
{
    for (const Entry &entry : entries) {
        if (entry.channelID == instanceID)
            return entry;
    }
    return std::nullopt;
}

} // namespace

std::optional<ChannelPublication> TrackWithContext::publication(ChannelType type) const
{
    return firstOfType(publications, type);
}

std::optional<ChannelPublication> TrackWithContext::publication(const ChannelInstanceID &instanceID) const
{
    return firstOfInstance(publications, instanceID);
}

std::optional<ChannelOutbox> TrackWithContext::outboxEntry(ChannelType type) const
{
    return firstOfType(outboxEntries, type);
}

std::optional<ChannelOutbox> TrackWithContext::outboxEntry(const ChannelInstanceID &instanceID) const
{
    return firstOfInstance(outboxEntries, instanceID);
}

// Other statuses don't count, so a list without a pending or inFlight entry gives false, as does
// an empty one.
bool TrackWithContext::hasPendingOutboxEntries() const
{
    for (const ChannelOutbox &entry : outboxEntries) {
        if (entry.status == OutboxStatus::pending || entry.status == OutboxStatus::inFlight)
            return true;
    }
    return false;
}

} // namespace tunestead
