#pragma once

// Test support for the tests that run the built program over a database of theirs: one listen
// due on one ListenBrainz channel.

#include "app/persistence/database/channel_instance.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "testing/wait_for_task.h"

#include <SQLiteCpp/Database.h>

namespace tunestead::lifecycle_testing {

/// Adds a ListenBrainz channel and "Harvest Moon" due on it; the channel's id.
inline ChannelInstanceID addListenDueOnListenBrainz(testing::PersistenceFixture &store)
{
    const ChannelInstanceID instanceID = ChannelInstanceID::generate(ChannelType::listenbrainz);
    const ChannelInstance listenBrainz { instanceID, ChannelType::listenbrainz, QStringLiteral("ListenBrainz"), true,
        {}, 0, store.now() };
    store.write([listenBrainz](SQLite::Database &db) { records::insert(db, listenBrainz); });
    const ListenEvent listen
        = store.addListen(store.addTrack(QStringLiteral("Harvest Moon"), QStringLiteral("Neil Young")), store.now());
    testing::waitForTask(OutboxPersistence::live(store.context).enqueueForInstances(listen.id, { instanceID }));
    return instanceID;
}

} // namespace tunestead::lifecycle_testing
