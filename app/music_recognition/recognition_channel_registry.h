#pragma once

#include "app/persistence/database/channel_type.h"
#include "app/persistence/database/track_with_context.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tunestead {

/// The part of a channel that a now-playing announcement uses: a slice of the channel contract.
struct NowPlayingChannel
{
    ChannelType channelType = ChannelType::lastfm;
    QString displayName;
    /// Whether the instance has the credentials and settings it needs; asked at each use.
    std::function<bool()> isConfigured;
    /// Announces the listen's track as playing now; may fail.
    std::function<QCoro::Task<void>(TrackWithContext)> updateNowPlaying;
};

/// What the recognition loop asks of the channel registry: the channels of the enabled
/// instances, in the registry's order. The composition root supplies it from the registry.
struct RecognitionChannelRegistry
{
    std::function<QList<NowPlayingChannel>()> enabledInstances;

    static constexpr const char *dependencyName = "recognitionChannelRegistry";
    /// No channels until the registry supplies them.
    static RecognitionChannelRegistry liveValue();
    /// No channels, like the registry's own test value.
    static RecognitionChannelRegistry testValue();
};

} // namespace tunestead
