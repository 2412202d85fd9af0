#pragma once

#include "app/channels/publishing_service.h"
#include "app/persistence/services/persistence_fixture.h"

#include <memory>

namespace tunestead::testing {

/// Publishing to `channel` alone, over the store's real outbox and the live prompts; the
/// settings, shared keys and centre must outlive the service.
inline PublishingEnvironment publishingTo(ChannelPointer channel, PersistenceFixture &store,
    std::shared_ptr<Clock> clock, Settings *settings, Settings *sharedKeys, NotificationCenter *center,
    std::shared_ptr<KeychainStore> keychain)
{
    ChannelRegistry registry = ChannelRegistry::testValue();
    registry.enabledInstances = [channel] { return QList<ChannelPointer> { channel }; };
    return {
        .registry = registry,
        .outbox = OutboxPersistence::live(store.context),
        .persistence = RecognitionPersistence::live(store.context),
        .clock = std::move(clock),
        .date = store.context.date,
        .settings = settings,
        .sharedKeys = sharedKeys,
        .notificationCenter = center,
        .prompts = PublishingPrompts::liveValue(),
        .errorHandler = nullptr,
        .keychain = std::move(keychain),
        .networkReturn = {},
    };
}

} // namespace tunestead::testing
