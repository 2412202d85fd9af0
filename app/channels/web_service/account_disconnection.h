#pragma once

#include "app/channels/channel_configuration_state.h"
#include "app/channels/web_service/sign_in_failure.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/feature.h"

#include <functional>

namespace tunestead {

/// The effect of a sign-in feature's Disconnect: removes the account's entries with `clear`,
/// raises the channel configuration either way (a refused removal may still have taken some) and
/// answers `Feature::Disconnected`, or `Feature::DisconnectFailed` with why, so a refusal never
/// shows as done.
template<typename Feature>
Effect<typename Feature::Action> accountDisconnection(std::function<QCoro::Task<void>()> clear)
{
    using Action = typename Feature::Action;
    ChannelConfigurationState *configuration = dependency<ChannelConfigurationStateKey>();
    return Effect<Action>::run([clear = std::move(clear), configuration](
                                   Send<Action> send, CancellationToken) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await clear();
        } catch (...) {
            failure = std::current_exception();
        }
        configuration->raise();
        if (failure) {
            send(typename Feature::DisconnectFailed { QStringLiteral("Could not remove the credentials: ")
                + signInFailureDescription(failure) });
            co_return;
        }
        send(typename Feature::Disconnected {});
    });
}

} // namespace tunestead
