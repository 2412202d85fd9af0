#pragma once

#include "app/channels/channel_configuration_state.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/effect.h"

namespace tunestead {

/// The effect with which a sign-in feature raises the channel configuration counter, so views
/// that show channel state read it again. Sends nothing.
template<typename Action> Effect<Action> configurationBump()
{
    ChannelConfigurationState *configuration = dependency<ChannelConfigurationStateKey>();
    return Effect<Action>::run([configuration](Send<Action>, CancellationToken) -> QCoro::Task<void> {
        configuration->raise();
        co_return;
    });
}

} // namespace tunestead
