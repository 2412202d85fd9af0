#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_outbox.h"
#include "app/persistence/database/listen_event.h"
#include "app/persistence/database/track.h"
#include "app/persistence/services/persistence_context.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace tunestead {

/// The outbox: one row per delivery of a listen to a channel instance. Rows move from pending
/// to in flight, then to completed, to failed, or back to pending until their attempts are used up.
struct OutboxPersistence
{
    using PendingEntry = std::tuple<ChannelOutbox, ListenEvent, Track>;

    /// The statement `fetchPendingForInstance` runs, its parameters the instance, the status and
    /// the cutoff date; the store bench runs it as raw SQL beside the client.
    static const std::string &pendingQuery();

    /// One pending row per instance for the listen. An instance that already has a pending or
    /// in-flight row for the listen gets no second one.
    std::function<QCoro::Task<void>(QUuid listenID, QList<ChannelInstanceID> instanceIDs)> enqueueForInstances;
    /// The instance's pending rows whose listen was recognized at least `delaySeconds` ago, each
    /// with its listen and track, oldest listen first.
    std::function<QCoro::Task<QList<PendingEntry>>(ChannelInstanceID instanceID, double delaySeconds)>
        fetchPendingForInstance;
    std::function<QCoro::Task<void>(QUuid entryID)> markInFlight;
    /// Completed, without the error text of an earlier failed try; attempts and the last
    /// attempt's time stay, the record of a begun write goes.
    std::function<QCoro::Task<void>(QUuid entryID)> markCompleted;
    /// Remembers, until the entry is completed or removed, that a write of it has begun: its
    /// request may reach the service even when no answer comes back. Nothing for an entry that
    /// does not exist.
    std::function<QCoro::Task<void>(QUuid entryID)> markWriteStarted;
    /// Whether an earlier write of the entry has begun and none has been completed since.
    std::function<QCoro::Task<bool>(QUuid entryID)> wasWriteStarted;
    /// Forgets that a write began: it failed before any request left (the credentials could
    /// not be read).
    std::function<QCoro::Task<void>(QUuid entryID)> forgetWriteStarted;
    /// An in-flight row back to pending without counting an attempt (a passing failure, a
    /// delivery cut short); with a message, stores it and now as the last attempt's.
    std::function<QCoro::Task<void>(QUuid entryID, std::optional<QString> errorMessage)> release;
    /// Counts the attempt: back to pending, or failed once the attempts reach `maxAttempts`.
    std::function<QCoro::Task<void>(QUuid entryID, QString errorMessage, int maxAttempts)> markFailed;
    /// Rows an earlier run left in flight: the interrupted attempt counts, so they go back to
    /// pending, or to failed once the attempts reach `maxAttempts`, with the message
    /// `interruptedMessage()`. Gives the number of rows changed.
    std::function<QCoro::Task<int>(int maxAttempts)> resetOrphanedInFlight;
    std::function<QCoro::Task<void>(QUuid listenID)> deleteForListen;
    std::function<QCoro::Task<void>(ChannelInstanceID instanceID)> deleteForInstance;
    /// True when no row of the listen is pending or in flight (also when it has none).
    std::function<QCoro::Task<bool>(QUuid listenID)> allEntriesTerminal;

    /// What an entry that a run left in flight records: "Interrupted: the program ended during
    /// delivery".
    static QString interruptedMessage();

    static constexpr const char *dependencyName = "outboxPersistence";
    static OutboxPersistence liveValue();
    static OutboxPersistence testValue();
    static OutboxPersistence live(PersistenceContext context);
};

} // namespace tunestead
