#pragma once

#include "kit/state/effect.h"

#include <QDebug>
#include <QString>

#include <exception>
#include <optional>
#include <variant>

namespace tunestead {

/// Connects a Bluesky account to the settings page's instance with a handle and an app password:
/// the client signs in over the AT Protocol, and the session with the app password goes to the
/// instance keychain (`blueskyKeychainClient`), so the channel can sign in again by itself. A
/// sign-in that fails, also after the session tokens were written, puts back what the keychain
/// held before: an account connected earlier stays connected. A disconnection the keyring
/// refuses keeps the account shown as connected, with the error beside it.
///
/// Dependencies: `blueskyClient`, `blueskyKeychainClient` and `channelConfigurationState`
/// (raised after a sign-in and a disconnection).
struct BlueskyAuthFeature
{
    static constexpr const char *featureName = "BlueskyAuthFeature";

    struct Idle
    {
        bool operator==(const Idle &) const = default;
    };
    struct Connecting
    {
        bool operator==(const Connecting &) const = default;
    };
    struct Connected
    {
        QString handle;
        bool operator==(const Connected &) const = default;
    };
    struct Failed
    {
        QString error;
        bool operator==(const Failed &) const = default;
    };
    using AuthStatus = std::variant<Idle, Connecting, Connected, Failed>;

    struct State
    {
        QString handleInput;
        /// Lives only here until it is stored in the keychain or the store ends.
        QString appPasswordInput;
        AuthStatus status = Idle {};
        /// Why the last disconnection did not happen; the account stays connected meanwhile.
        std::optional<QString> disconnectError;
        bool operator==(const State &) const = default;
    };

    struct HandleInputChanged
    {
        QString text;
        bool operator==(const HandleInputChanged &) const = default;
    };
    struct AppPasswordInputChanged
    {
        QString text;
        bool operator==(const AppPasswordInputChanged &) const = default;
    };
    struct LoginSucceeded
    {
        QString handle;
        bool operator==(const LoginSucceeded &) const = default;
    };
    struct LoginFailed
    {
        QString message;
        bool operator==(const LoginFailed &) const = default;
    };
    struct OnAppear
    {
        bool operator==(const OnAppear &) const = default;
    };
    struct ConnectButtonTapped
    {
        bool operator==(const ConnectButtonTapped &) const = default;
    };
    struct DisconnectTapped
    {
        bool operator==(const DisconnectTapped &) const = default;
    };
    /// The keychain was emptied.
    struct Disconnected
    {
        bool operator==(const Disconnected &) const = default;
    };
    struct DisconnectFailed
    {
        QString message;
        bool operator==(const DisconnectFailed &) const = default;
    };
    using Action = std::variant<HandleInputChanged, AppPasswordInputChanged, LoginSucceeded, LoginFailed, OnAppear,
        ConnectButtonTapped, DisconnectTapped, Disconnected, DisconnectFailed>;

    enum class CancelID
    {
        auth,
    };

    Effect<Action> reduce(State &state, const Action &action);

    /// The text a failure is shown with: Bluesky errors by their kind (a refused login by the
    /// server's message), other failures by their description (connection and not-found texts,
    /// else the description itself when shorter than 100 characters, else a general text).
    static QString userMessage(const std::exception_ptr &failure);
    /// The rules for failures that are no Bluesky error, over their description.
    static QString userMessage(const QString &description);
};

QDebug operator<<(QDebug debug, const BlueskyAuthFeature::State &state);

} // namespace tunestead
