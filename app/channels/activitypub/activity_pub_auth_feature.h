#pragma once

#include "kit/state/effect.h"

#include <QDebug>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <variant>

namespace tunestead {

/// Connects a Mastodon-compatible account to the settings page's instance through the browser:
/// the typed server or handle becomes a server URL, the application is registered there and its
/// authorization page opened; the callback that comes back through the URL scheme is exchanged
/// for a token, the account looked up, and token, server and user name stored in the instance
/// keychain (`activityPubKeychainClient`). The server of the sign-in in progress is held in the
/// state until then, so a sign-in that fails or is cancelled leaves the keychain (and an account
/// connected before) as it was. The settings page delivers each callback twice (notification and
/// handler); only the first one, while the browser is awaited, starts the exchange.
///
/// Dependencies: `activityPubClient`, `activityPubKeychainClient`, `channelConfigurationState`
/// (raised after a sign-in and a disconnection) and `openURLClient`.
struct ActivityPubAuthFeature
{
    static constexpr const char *featureName = "ActivityPubAuthFeature";

    struct Idle
    {
        bool operator==(const Idle &) const = default;
    };
    struct Connecting
    {
        bool operator==(const Connecting &) const = default;
    };
    struct AwaitingBrowserAuth
    {
        bool operator==(const AwaitingBrowserAuth &) const = default;
    };
    struct ExchangingToken
    {
        bool operator==(const ExchangingToken &) const = default;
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
    using AuthStatus = std::variant<Idle, Connecting, AwaitingBrowserAuth, ExchangingToken, Connected, Failed>;

    struct State
    {
        QString serverInput;
        AuthStatus status = Idle {};
        /// The server whose authorization page is open; stored only once the sign-in succeeds.
        std::optional<QUrl> pendingServerURL;
        /// Why the last disconnection left the account stored.
        std::optional<QString> disconnectError;
        bool operator==(const State &) const = default;
    };

    struct ServerInputChanged
    {
        QString text;
        bool operator==(const ServerInputChanged &) const = default;
    };
    struct OAuthStarted
    {
        QUrl serverURL;
        QUrl authURL;
        bool operator==(const OAuthStarted &) const = default;
    };
    struct OAuthURLReceived
    {
        QUrl url;
        bool operator==(const OAuthURLReceived &) const = default;
    };
    struct AuthSucceeded
    {
        QString handle;
        bool operator==(const AuthSucceeded &) const = default;
    };
    struct AuthFailed
    {
        QString message;
        bool operator==(const AuthFailed &) const = default;
    };
    struct OnAppear
    {
        bool operator==(const OnAppear &) const = default;
    };
    struct ConnectButtonTapped
    {
        bool operator==(const ConnectButtonTapped &) const = default;
    };
    struct CancelAuthTapped
    {
        bool operator==(const CancelAuthTapped &) const = default;
    };
    struct DisconnectTapped
    {
        bool operator==(const DisconnectTapped &) const = default;
    };
    struct Disconnected
    {
        bool operator==(const Disconnected &) const = default;
    };
    struct DisconnectFailed
    {
        QString message;
        bool operator==(const DisconnectFailed &) const = default;
    };
    using Action = std::variant<ServerInputChanged, OAuthStarted, OAuthURLReceived, AuthSucceeded, AuthFailed, OnAppear,
        ConnectButtonTapped, CancelAuthTapped, DisconnectTapped, Disconnected, DisconnectFailed>;

    enum class CancelID
    {
        auth,
    };

    Effect<Action> reduce(State &state, const Action &action);

    /// The text a failure is shown with: the server-type, connection, not-found and TLS texts for
    /// the descriptions that name them, else the description itself when shorter than 100
    /// characters, else a general connection text.
    static QString userMessage(const std::exception_ptr &failure);
    /// The same rules over a description.
    static QString userMessage(const QString &description);
};

QDebug operator<<(QDebug debug, const ActivityPubAuthFeature::State &state);

} // namespace tunestead
