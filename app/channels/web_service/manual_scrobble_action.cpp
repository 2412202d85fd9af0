/*
 * Decides when a listen may be published by hand, builds the track action for it and offers a way
 * to write the listen through one of several instances. The action's availability test combines
 * the stored delay and the current time with the listen's publications and outbox entry.
 */
#include "app/channels/web_service/manual_scrobble_action.h"

#include "kit/settings/settings.h"

#include <cmath>

namespace tunestead::ManualScrobbleAction {

SettingKey<double> publishDelay()
{
    return { QStringLiteral("publishDelay"), 300.0 };
}

bool isAvailable(const TrackWithContext &context, ChannelType type, double publishDelaySeconds, const QDateTime &now)
{
    if (context.publication(type))
        return false;
    if (const std::optional<ChannelOutbox> entry = context.outboxEntry(type)) {
        // An entry with another status does not block the action.
        if (entry->status == OutboxStatus::pending || entry->status == OutboxStatus::inFlight)
            return false;
    }
    // NaN or an infinity cannot be rounded to milliseconds, so the default delay stands in.
    const double delay = std::isfinite(publishDelaySeconds) ? publishDelaySeconds : 300.0;
    // With 300.0 the due time is 300000 ms after recognition: a listen recognized at 12:00:00 is
    // offered from 12:05:00 on, that moment included.
    const QDateTime due = context.listen.recognizedAt.addMSecs(qint64(std::llround(delay * 1000.0)));
    return now >= due;
}

ChannelTrackAction make(ChannelType type, std::function<QCoro::Task<void>(TrackWithContext)> perform,
    Settings *settings, DateGenerator date)
{
    ChannelTrackAction action;
    action.id = QStringLiteral("scrobble");
    action.label = ChannelTrackAction::fixedLabel(QStringLiteral("Scrobble track"));
    action.systemImage = QStringLiteral("arrow.up.circle");
    // Setting and clock are read on each call, so an existing action follows a changed delay.
    action.isAvailable = [type, settings, date](const TrackWithContext &context) {
        const double delay = settings ? settings->value(publishDelay()) : publishDelay().defaultValue;
        return isAvailable(context, type, delay, date());
    };
    action.isEnabled = [](const TrackWithContext &) { return true; };
    action.perform = std::move(perform);
    return action;
}

QCoro::Task<bool> writeThroughFirstConfiguredInstance(
    ChannelRegistry registry, ChannelType type, TrackWithContext context)
{
    ChannelPointer chosen;
    for (const ChannelInstance &instance : registry.allChannelInstances()) {
        if (instance.channelType != type || !instance.isEnabled || context.publication(instance.instanceID))
            continue;
        ChannelPointer channel = registry.instance(instance.instanceID);
        if (channel && channel->isConfigured()) {
            chosen = std::move(channel);
            break;
        }
    }
    if (!chosen)
        co_return false;
    // An error from write leaves through this co_await; true is returned only after it has
    // finished.
    co_await chosen->write(std::move(context));
    co_return true;
}

} // namespace tunestead::ManualScrobbleAction
