#pragma once

#include "app/channels/channel_registry.h"
#include "app/channels/delivery_backoff.h"
#include "app/channels/listen_aging.h"
#include "app/channels/network_return.h"
#include "app/channels/output_channel.h"
#include "app/channels/publishing_prompts.h"
#include "app/persistence/database/listen_event.h"
#include "app/persistence/database/track.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/recognition_persistence.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/async/generators.h"
#include "kit/settings/setting_key.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

class ErrorHandler;
class KeychainStore;
class NotificationCenter;
class ReadyLatch;
class Settings;

/// What the publishing service works with.
struct PublishingEnvironment
{
    ChannelRegistry registry;
    OutboxPersistence outbox;
    /// Reads the context of each listen delivered.
    RecognitionPersistence persistence;
    /// Passes, back-offs, and how long each listen has waited.
    std::shared_ptr<Clock> clock;
    /// The wall clock, which tells the age of a listen met for the first time.
    DateGenerator date;
    /// The user defaults (`publishDelay`); must outlive the service.
    Settings *settings = nullptr;
    /// The in-memory shared keys ("selectedChannel"); must outlive the service.
    Settings *sharedKeys = nullptr;
    /// Where ".trackPublished" is posted; must outlive the service.
    NotificationCenter *notificationCenter = nullptr;
    PublishingPrompts prompts;
    std::shared_ptr<const ErrorHandler> errorHandler;
    /// Waited for before the first pass, so credentials are readable when deliveries start.
    std::shared_ptr<KeychainStore> keychain;
    /// Tells when the network comes back; none: only deliveries that go through tell it.
    std::shared_ptr<NetworkReturn> networkReturn;

    /// The dependency container's registry, outbox, recognition persistence, prompts and
    /// keychain store; a live clock; the standard settings and shared keys;
    /// the default notification centre; error tracking; the system's network information.
    static PublishingEnvironment live();
};

/// Delivers every saved listen through the persistent outbox to the channel instances that
/// publish automatically: one entry per listen and instance, delivered by `write(_:)` of the
/// instance's channel once the listen is older than `publishDelay`.
///
/// Lives on the GUI thread. 60 seconds after the previous pass has ended, or when an entry's
/// back-off ends if that is sooner, a pass serves every enabled instance in parallel, the due entries
/// of one instance one after another, oldest listen first. Once a write of an instance fails for
/// a passing reason of the service (no answer, the service unavailable), its other entries wait
/// for the next pass with that reason: each would wait out the same time-out, and the retries
/// behind them would come late. Once the service has accepted a write the entry is marked completed, and only
/// then the channel's follow-up runs (a look-up, storing the publication), so a crash there never
/// sends the listen again. A service failure (the listen or the token rejected) counts an attempt and the
/// third ends the entry as failed; a passing failure (see `isTransientFailure`) counts nothing and
/// the entry waits with a growing back-off. A write that does not end within two minutes is
/// cancelled and counts as a passing failure. Stopping takes no further entry; a delivery whose
/// write is under way may still be answered for `stopGrace`, since its request may have reached
/// the service already, and only one still unanswered then is cut short: its entry goes back to
/// pending, uncounted. Once a write of an entry has begun, the outbox remembers it until the entry
/// is completed: its request may have reached the service though no answer came back (a
/// time-out, a connection lost mid-answer, a quit or a crash during it), so every later attempt
/// first asks the channel whether the service has the listen (`findEarlierDelivery`) and does
/// not send it again when it has. When no entry of a listen is outstanding any more,
/// ".trackPublished" is posted with the listen's identifier. Entries waiting after a passing
/// failure go as soon as the network is seen back (the system says so, or a delivery to any
/// instance went through): the next pass then comes at once, whatever their back-off step.
class PublishingService : public std::enable_shared_from_this<PublishingService>
{
public:
    static constexpr int maxRetryAttempts = 3;
    static constexpr Duration pollingInterval = std::chrono::seconds(60);
    static constexpr Duration writeTimeout = std::chrono::minutes(2);
    /// How long a write under way at a stop may still end by itself.
    static constexpr Duration stopGrace = std::chrono::milliseconds(2500);

    /// Seconds a listen must age before it is delivered; 300 when unset. Read at every pass.
    static SettingKey<double> publishDelay();
    /// The instance the main window's channel list selects (an in-memory shared key).
    static SettingKey<std::optional<QString>> selectedChannel();

    explicit PublishingService(PublishingEnvironment environment);
    ~PublishingService();

    /// The one service of the process, over the live environment, made on first use.
    static std::shared_ptr<PublishingService> shared();

    /// Starts the polling loop (the first pass at once) and, beside it, the reset of entries an
    /// earlier run left in flight. Does nothing while running.
    void start();
    /// Ends the loop: no entry is taken any more, writes under way get `stopGrace` to end, then
    /// are cut short and their entries go back to pending.
    void stop();
    bool isRunning() const { return m_isRunning; }
    /// Passes that have ended since construction.
    int completedPasses() const { return m_completedPasses; }
    /// Returns once the loop that `stop()` cancelled has ended and its entries are back.
    QCoro::Task<void> waitUntilStopped();

    /// One pending entry for every enabled instance eligible for automatic publishing; no store
    /// call when there is none. A failure of the store reaches the caller.
    QCoro::Task<void> enqueue(ListenEvent listen);

    /// The channels (their display names, in order) with a listen that waits for the keyring:
    /// it was locked or away when they were last tried.
    QStringList channelsWaitingForKeyring() const;

    /// Publishing capability, "autoPublish" absent or exactly "true", and for a Shortcuts
    /// instance an "autoWorkflow" that is not blank.
    static bool isEligible(const OutputChannel &channel);

private:
    struct PassPrompts;
    struct UnmarkedCompletion
    {
        QUuid entryID;
        QUuid listenID;
    };

    /// `token` ends the taking of entries; `deliveries` cuts the writes under way short.
    struct RunTokens
    {
        CancellationToken token;
        CancellationToken deliveries;
    };

    QCoro::Task<void> pollingLoop(RunTokens run, CancellationSource graceTimer, std::shared_ptr<ReadyLatch> ended);
    /// Waits for the next pass: the polling interval, or less when the keychain changed, which
    /// also ends the wait of the entries that failed for want of it.
    /// `seenChanges`: the keychain's change count before the pass read it.
    QCoro::Task<void> waitForNextPass(CancellationToken token, quint64 seenChanges);
    QCoro::Task<void> processInstance(ChannelPointer channel, RunTokens run);
    QCoro::Task<void> processEntry(ChannelOutbox entry, ListenEvent listen, Track track, ChannelPointer channel,
        std::shared_ptr<PassPrompts> prompts, RunTokens run);
    /// `beganNow`: this attempt was the first to begin a write of the entry.
    QCoro::Task<void> recordFailure(ChannelOutbox entry, ListenEvent listen, ChannelPointer channel,
        std::exception_ptr error, std::shared_ptr<PassPrompts> prompts, bool beganNow);
    QCoro::Task<void> completeDelivery(ChannelOutbox entry, ListenEvent listen, ChannelPointer channel,
        TrackWithContext context, CancellationToken token);
    QCoro::Task<void> retryUnmarkedCompletions(ChannelInstanceID instanceID);
    /// Makes the entries that wait for the network due.
    void networkIsBack();
    QCoro::Task<TrackWithContext> buildContext(Track track, ListenEvent listen);
    QCoro::Task<void> promptForExportFolder();
    QCoro::Task<void> checkAndMarkListenPublished(QUuid listenID);
    QCoro::Task<void> putBack(QUuid entryID, QUuid listenID, std::optional<QString> errorMessage);
    /// Stores `message` on a waiting entry through an uncounted round, unless it says so already.
    QCoro::Task<void> noteWaiting(ChannelOutbox entry, QString message);

    PublishingEnvironment m_env;
    bool m_isRunning = false;
    int m_completedPasses = 0;
    std::optional<CancellationSource> m_pollingSource;
    std::optional<CancellationSource> m_deliverySource;
    std::optional<CancellationSource> m_graceTimer;
    std::shared_ptr<ReadyLatch> m_pollingEnded;
    DeliveryBackoff m_backoff;
    // When the pass under way began: the back-offs are judged at that instant.
    Duration m_passStarted {};
    ListenAging m_aging;
    // The listens the pass under way found waiting.
    QSet<QUuid> m_waitingThisPass;
    // Entries waiting after a passing failure of the keychain (locked, absent): due again as
    // soon as the keychain changes. Each with its channel's name when the keychain was what
    // failed, empty when its credentials were missing.
    QHash<QUuid, QString> m_waitingForKeychain;
    // Entries waiting after another passing failure (the network, the service): due again as
    // soon as the network is seen back.
    QSet<QUuid> m_waitingForNetwork;
    // A delivery went through while entries waited for the network: the next pass comes at once.
    bool m_networkSeenBack = false;
    // What each instance was last logged to lack, so that a pass logs only a change.
    QHash<QString, QString> m_reportedMissing;
    // Delivered entries whose completion could not be stored: only the marking is retried.
    QHash<QString, QList<UnmarkedCompletion>> m_unmarked;
};

} // namespace tunestead
