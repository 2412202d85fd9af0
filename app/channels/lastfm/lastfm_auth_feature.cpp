/*
 * Drives signing in to Last.fm as a state machine: reduce() changes the status and returns an
 * effect, and the effects report back by sending further actions. A connection asks for a token,
 * opens the approval page, waits, then polls for a session until one arrives or the token's
 * deadline passes; the user can also trigger the exchange by hand. A received session goes to the
 * keychain before the status becomes Authorized. Late actions are filtered by checking the current
 * status, and m_pollGate keeps polls from overlapping. Changes to the stored credentials are
 * followed by a configuration bump.
 */
#include "app/channels/lastfm/lastfm_auth_feature.h"

#include "app/channels/configuration_bump.h"
#include "app/channels/lastfm/lastfm_client.h"
#include "app/channels/lastfm/lastfm_error.h"
#include "app/channels/lastfm/lastfm_keychain_client.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/dependencies/open_url_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/feature.h"

#include <algorithm>

namespace tunestead {

namespace {

using Auth = LastFMAuthFeature;
using Action = Auth::Action;
using AuthEffect = Effect<Action>;

// Rethrows the stored exception because an exception_ptr can only be inspected by type that way.
// The pointer must not be null; poll() calls this only after its catch block has filled it.
// Anything other than a LastFMError counts as not expired.
bool isExpiredToken(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LastFMError &error) {
        return error.serviceCode() == Auth::tokenExpiredCode;
    } catch (...) {
    }
    return false;
}

// Stops the timer and a running poll together, since both effects are registered under the polling
// id.
AuthEffect cancelPolling()
{
    return AuthEffect::cancel(Auth::CancelID::polling);
}

AuthEffect cancelEverything()
{
    return AuthEffect::merge(AuthEffect::cancel(Auth::CancelID::tokenRequest), cancelPolling(),
        AuthEffect::cancel(Auth::CancelID::exchange));
}

// Concatenated rather than merged, so that the bump comes after the keychain has been cleared and
// whoever reacts to it doesn't read the old credentials.
AuthEffect clearCredentials(LastFMKeychainClient keychain)
{
    return AuthEffect::concatenate(AuthEffect::run([keychain](Send<Action>, CancellationToken) -> QCoro::Task<void> {
        co_await keychain.clear();
    }),
        configurationBump<Action>());
}

AuthEffect tokenRequest(LastFMClient client)
{
    return AuthEffect::run([client](Send<Action> send, CancellationToken cancellation) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            const QString token = co_await client.getToken(cancellation);
            send(Auth::TokenReceived { token });
            co_return;
        } catch (const CancelledError &) {
            // A cancelled request ends silently: whoever cancelled it has already set the status,
            // and a failure message would overwrite that.
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        send(Auth::TokenRequestFailed { userFacingMessage(failure) });
    }).cancellable(Auth::CancelID::tokenRequest, true);
}

AuthEffect browser(OpenURLClient opener, QUrl page, QString token, std::shared_ptr<Clock> clock)
{
    return AuthEffect::run(
        [opener, page, token, clock](Send<Action> send, CancellationToken cancellation) -> QCoro::Task<void> {
            // The deadline is an absolute time on the clock, taken before the page opens, so the
            // wait that follows counts against the token's lifetime. If the clock reads 100 s and
            // the lifetime were 600 s, polling ends at 700 s however long the first wait took.
            const Duration deadline = clock->now() + Auth::tokenLifetime;
            opener.open(page);
            const bool waited = co_await clock->sleep(Auth::waitBeforePolling, cancellation);
            if (waited)
                send(Auth::StartPolling { token, deadline });
        });
}

// The deadline must come from the same clock as the one passed here, because the two are compared
// directly. reduce() takes both from WebServiceClock.
AuthEffect pollingTimer(QString token, Duration deadline, std::shared_ptr<Clock> clock)
{
    return AuthEffect::run([token, deadline, clock](
                               Send<Action> send, CancellationToken cancellation) -> QCoro::Task<void> {
        // Ticks are planned as absolute times, so a late wake-up doesn't shift the ones after it.
        // With an interval of 5 s and a start at 100 s, they fall due at 105, 110 and 115 s, even
        // if the first is handled at 106 s.
        Duration nextTick = clock->now() + Auth::pollingInterval;
        for (;;) {
            // Sleeps no further than the deadline. If the next tick is due at 110 s and the
            // deadline is 107 s, the timer wakes at 107 s and reports the expiry instead of
            // ticking.
            const Duration wakeUp = std::min(nextTick, deadline);
            // When the timer is already late the difference is negative, so it is raised to zero
            // and the loop goes on without a pause.
            const bool waited = co_await clock->sleep(std::max(Duration::zero(), wakeUp - clock->now()), cancellation);
            if (!waited)
                co_return;
            if (clock->now() >= deadline) {
                send(Auth::AuthorizationExpired { token });
                co_return;
            }
            send(Auth::PollTick { token });
            nextTick += Auth::pollingInterval;
        }
    }).cancellable(Auth::CancelID::polling, true);
}

// Asks once whether the user has approved the token. The gate is owned jointly with the feature,
// so the running poll can still clear the flag if the feature goes away first.
template<typename Gate> AuthEffect poll(LastFMClient client, QString token, std::shared_ptr<Gate> gate)
{
    // Set while reduce() is still handling the tick, not inside the coroutine, so a tick that
    // arrives before the coroutine starts already finds the gate taken.
    gate->inFlight = true;
    return AuthEffect::run([client, token, gate](
                               Send<Action> send, CancellationToken cancellation) -> QCoro::Task<void> {
        // The destructor clears the flag on each way out of the coroutine: success, cancellation
        // or failure. Without it one failed poll would leave the gate taken and later ticks would
        // be ignored.
        struct Release
        {
            std::shared_ptr<Gate> gate;
            ~Release() { gate->inFlight = false; }
        } release { gate };
        std::exception_ptr failure;
        try {
            const LastFMSession session = co_await client.getSession(token, cancellation);
            send(Auth::SessionReceived { session.key, session.username });
            co_return;
        } catch (const CancelledError &) {
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Not approved yet (error 14) and every other failure: the next tick asks again.
        if (isExpiredToken(failure))
            send(Auth::AuthorizationExpired { token });
    }).cancellable(Auth::CancelID::polling);
}

// Unlike poll(), this is a single attempt, so a failure, including a token not yet approved, is
// shown to the user instead of being retried. It has its own cancel id because the reducer merges
// it with cancelPolling(), which would otherwise be able to stop it.
AuthEffect finalExchange(LastFMClient client, QString token)
{
    return AuthEffect::run([client, token](Send<Action> send, CancellationToken cancellation) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            const LastFMSession session = co_await client.getSession(token, cancellation);
            send(Auth::SessionReceived { session.key, session.username });
            co_return;
        } catch (const CancelledError &) {
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        send(Auth::AuthFailed { userFacingMessage(failure) });
    }).cancellable(Auth::CancelID::exchange, true);
}

/// Writes the session key, then the user name. When a write fails, the credentials stored
/// before are put back, so a half-written session never remains.
AuthEffect storeCredentials(LastFMKeychainClient keychain, Auth::SessionReceived session)
{
    // Read before the effect is built, and so before the first write, because the rollback needs
    // the values that the writes replace.
    const std::optional<QString> previousKey = keychain.sessionKey();
    const std::optional<QString> previousUsername = keychain.username();
    return AuthEffect::run(
        [keychain, session, previousKey, previousUsername](Send<Action> send, CancellationToken) -> QCoro::Task<void> {
            // The two flags carry the outcome out of the try block, since C++ doesn't allow
            // co_await inside a catch handler and the rollback has to await. If the key write
            // fails, keyWritten stays false and there is nothing to undo.
            bool keyWritten = false;
            bool stored = false;
            try {
                co_await keychain.setSessionKey(session.key);
                keyWritten = true;
                co_await keychain.setUsername(session.username);
                stored = true;
            } catch (...) {
            }
            if (stored) {
                send(Auth::CredentialsStored { session.username });
                co_return;
            }
            if (keyWritten) {
                try {
                    // Reached when the key was written but the user name was not. With an earlier
                    // key, putting it back is enough. Without one, the new key has to be removed,
                    // and as clear() is used for that, an earlier user name is written again
                    // afterwards.
                    if (previousKey) {
                        co_await keychain.setSessionKey(*previousKey);
                    } else {
                        co_await keychain.clear();
                        if (previousUsername)
                            co_await keychain.setUsername(*previousUsername);
                    }
                } catch (...) {
                    // The keyring refuses writes now; the failure below is all that can be said.
                }
            }
            send(Auth::CredentialsStoreFailed {});
        });
}

// A LastFMError still produces a result, with the validity left at unknown, while other exceptions
// go to the second handler and send nothing. In both cases the status stays as it was.
AuthEffect sessionCheck(LastFMClient client, QString sessionKey)
{
    return AuthEffect::run(
        [client, sessionKey](Send<Action> send, CancellationToken cancellation) -> QCoro::Task<void> {
            LastFMSessionValidity validity = LastFMSessionValidity::unknown;
            try {
                validity = co_await client.validateSession(sessionKey, cancellation);
            } catch (const LastFMError &) {
                // Last.fm was not reached: no verdict.
            }
            send(Auth::TestConnectionResult { validity });
        },
        [](std::exception_ptr, const Send<Action> &) {
            // A check that fails instead of answering ends without a verdict.
        });
}

} // namespace

Effect<LastFMAuthFeature::Action> LastFMAuthFeature::reduce(State &state, const Action &action)
{
    return std::visit(
        Overloaded {
            [&](const OnAppear &) -> AuthEffect {
                const LastFMKeychainClient keychain = dependency<LastFMKeychainClient>();
                // Both a stored user name and isAuthenticated() are required. If either is missing
                // the status is left alone, so a Failed message, for example, stays visible when
                // the view appears again.
                if (const std::optional<QString> username = keychain.username()) {
                    if (keychain.isAuthenticated())
                        state.status = Authorized { *username };
                }
                return AuthEffect::none();
            },
            [&](const ConnectClicked &) -> AuthEffect {
                state.status = RequestingToken {};
                return tokenRequest(dependency<LastFMClient>());
            },
            [&](const TokenReceived &received) -> AuthEffect {
                state.status = WaitingForBrowser { received.token };
                const QUrl page = dependency<LastFMClient>().authURL(received.token);
                return browser(dependency<OpenURLClient>(), page, received.token, dependency<WebServiceClock>());
            },
            [&](const TokenRequestFailed &failed) -> AuthEffect {
                state.status = Failed { failed.error };
                return AuthEffect::none();
            },
            [&](const StartPolling &start) -> AuthEffect {
                // The wait in browser() has no cancel id and can finish after the user has
                // cancelled; the status check then keeps the timer from starting.
                if (!std::holds_alternative<WaitingForBrowser>(state.status))
                    return AuthEffect::none();
                return pollingTimer(start.token, start.deadline, dependency<WebServiceClock>());
            },
            [&](const PollTick &tick) -> AuthEffect {
                // A tick outside WaitingForBrowser means the timer has outlived its purpose, so it
                // is stopped here.
                if (!std::holds_alternative<WaitingForBrowser>(state.status))
                    return cancelPolling();
                // A tick that meets an unfinished poll is skipped, not queued. A slow reply
                // therefore delays the next request instead of piling up several.
                if (m_pollGate->inFlight)
                    return AuthEffect::none();
                return poll(dependency<LastFMClient>(), tick.token, m_pollGate);
            },
            [&](const AuthorizationExpired &expired) -> AuthEffect {
                const auto *waiting = std::get_if<WaitingForBrowser>(&state.status);
                if (!waiting)
                    return cancelPolling();
                // A poll of an earlier token that ran out says nothing about the current one.
                if (waiting->token != expired.token)
                    return AuthEffect::none();
                state.status = Failed { authorizationExpired() };
                // The expiry can come from the timer or from a poll, and the other one may still
                // be running, so both are stopped.
                return cancelPolling();
            },
            [&](const CompleteAuthClicked &) -> AuthEffect {
                const auto *waiting = std::get_if<WaitingForBrowser>(&state.status);
                if (!waiting)
                    return AuthEffect::none();
                // The token must be copied first: assigning the new status destroys the
                // WaitingForBrowser value that waiting points to.
                const QString token = waiting->token;
                state.status = ExchangingToken {};
                return AuthEffect::merge(cancelPolling(), finalExchange(dependency<LastFMClient>(), token));
            },
            [&](const SessionReceived &session) -> AuthEffect {
                // Only an authorization under way takes a session: one that arrives after a
                // cancel or a disconnection is dropped.
                if (!std::holds_alternative<WaitingForBrowser>(state.status)
                    && !std::holds_alternative<ExchangingToken>(state.status))
                    return AuthEffect::none();
                // Leaving WaitingForBrowser before the write starts means that a late tick or
                // expiry no longer matches and can't turn the attempt into a failure while the
                // credentials are being stored.
                state.status = ExchangingToken {};
                return AuthEffect::merge(
                    cancelPolling(), storeCredentials(dependency<LastFMKeychainClient>(), session));
            },
            [&](const CredentialsStored &stored) -> AuthEffect {
                state.status = Authorized { stored.username };
                return configurationBump<Action>();
            },
            [&](const CredentialsStoreFailed &) -> AuthEffect {
                state.status = Failed { failedToSaveCredentials() };
                // The bump is sent after a failure as well, because the attempted write and its
                // rollback may have touched the keychain.
                return configurationBump<Action>();
            },
            [&](const AuthFailed &failed) -> AuthEffect {
                state.status = Failed { failed.error };
                return AuthEffect::none();
            },
            [&](const CancelAuthClicked &) -> AuthEffect {
                state.status = Idle {};
                return cancelEverything();
            },
            [&](const DisconnectClicked &) -> AuthEffect {
                state.status = Idle {};
                return AuthEffect::merge(cancelEverything(), clearCredentials(dependency<LastFMKeychainClient>()));
            },
            [&](const TestConnectionClicked &) -> AuthEffect {
                const std::optional<QString> sessionKey = dependency<LastFMKeychainClient>().sessionKey();
                // Without a stored key there is nothing to ask Last.fm about, so the status simply
                // falls back to Idle.
                if (!sessionKey) {
                    state.status = Idle {};
                    return AuthEffect::none();
                }
                return sessionCheck(dependency<LastFMClient>(), *sessionKey);
            },
            [&](const TestConnectionResult &result) -> AuthEffect {
                // Only Last.fm's verdict ends the session; a check that could not tell (offline)
                // leaves everything as it is.
                if (result.validity != LastFMSessionValidity::invalid)
                    return AuthEffect::none();
                state.status = Failed { sessionExpired() };
                return clearCredentials(dependency<LastFMKeychainClient>());
            },
        },
        action);
}

QDebug operator<<(QDebug debug, const LastFMAuthFeature::State &state)
{
    // Restores the caller's stream settings on return, since nospace() would otherwise stay in
    // force for whatever is printed next.
    QDebugStateSaver saver(debug);
    debug.nospace();
    std::visit(Overloaded {
                   [&](const LastFMAuthFeature::Idle &) { debug << "idle"; },
                   [&](const LastFMAuthFeature::RequestingToken &) { debug << "requestingToken"; },
                   [&](const LastFMAuthFeature::WaitingForBrowser &waiting) {
                       debug << "waitingForBrowser(" << waiting.token << ')';
                   },
                   [&](const LastFMAuthFeature::ExchangingToken &) { debug << "exchangingToken"; },
                   [&](const LastFMAuthFeature::Authorized &authorized) {
                       debug << "authorized(" << authorized.username << ')';
                   },
                   [&](const LastFMAuthFeature::Failed &failed) { debug << "failed(" << failed.error << ')'; },
               },
        state.status);
    return debug;
}

} // namespace tunestead
