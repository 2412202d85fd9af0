#pragma once

#include "app/channels/channel_registry.h"
#include "app/channels/channel_track_action.h"
#include "app/persistence/database/channel_type.h"
#include "kit/async/generators.h"
#include "kit/settings/setting_key.h"

#include <QDateTime>

#include <functional>

namespace tunestead {

class Settings;

/// The "Scrobble track" action that the scrobbling channel types end their track actions with:
/// it publishes a listen by hand when automatic publishing has not, without the outbox.
namespace ManualScrobbleAction {

/// "publishDelay": seconds a listen waits after its recognition before it is published.
SettingKey<double> publishDelay();

/// Offered when the listen has no publication of `type` (any instance), no pending or in-flight
/// outbox entry of it, and `publishDelay` seconds have passed since its recognition.
bool isAvailable(const TrackWithContext &context, ChannelType type, double publishDelaySeconds, const QDateTime &now);

/// The action: identifier "scrobble", label "Scrobble track", symbol "arrow.up.circle", always
/// enabled. `perform` writes the listen and passes its error on. `settings` must outlive the action.
ChannelTrackAction make(ChannelType type, std::function<QCoro::Task<void>(TrackWithContext)> perform,
    Settings *settings, DateGenerator date = DateGenerator::live());

/// For the types with several instances, each with its own server and credentials: writes the
/// listen through the first enabled, configured instance of `type` (in the user's order) that
/// has not published it yet. False when there is none; nothing was sent then.
QCoro::Task<bool> writeThroughFirstConfiguredInstance(
    ChannelRegistry registry, ChannelType type, TrackWithContext context);

} // namespace ManualScrobbleAction

} // namespace tunestead
