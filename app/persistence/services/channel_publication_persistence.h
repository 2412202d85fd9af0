#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_publication.h"
#include "app/persistence/services/persistence_context.h"

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// Which listen each channel instance has delivered: at most one publication per listen and
/// instance. Every store is announced with the `channelPublicationStored` notification.
struct ChannelPublicationPersistence
{
    /// Records the publication, replacing an earlier one of the same listen and instance, then
    /// posts `channelPublicationStored` with the listen identifier as its object. Without an
    /// external identifier, the one stored earlier for the pair is kept.
    std::function<QCoro::Task<void>(QUuid listenID, ChannelInstanceID instanceID, std::optional<QString> externalID,
        std::optional<QString> externalMetadata)>
        store;
    std::function<QCoro::Task<std::optional<ChannelPublication>>(QUuid listenID, ChannelInstanceID instanceID)> fetch;
    std::function<QCoro::Task<std::optional<QString>>(QUuid listenID, ChannelInstanceID instanceID)> fetchExternalID;
    /// Deletes the pair's publication ("delete").
    std::function<QCoro::Task<void>(QUuid listenID, ChannelInstanceID instanceID)> remove;
    std::function<QCoro::Task<void>(ChannelInstanceID instanceID)> deleteAllForInstance;

    static constexpr const char *dependencyName = "channelPublicationPersistence";
    static ChannelPublicationPersistence liveValue();
    static ChannelPublicationPersistence testValue();
    static ChannelPublicationPersistence live(PersistenceContext context);
};

} // namespace tunestead
