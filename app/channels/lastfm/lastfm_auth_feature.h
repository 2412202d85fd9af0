#pragma once

#include "app/channels/lastfm/lastfm_api.h"
#include "kit/async/clock.h"
#include "kit/state/effect.h"

#include <QDebug>
#include <QString>

#include <chrono>
#include <memory>
#include <variant>

namespace tunestead {

/// Connects the Last.fm instance to an account by Last.fm's desktop authorization: a request
/// token, the authorization page in the browser, then the session key once the user approved
/// it there, found by polling (5 s after the page opened, then every 3 s, one poll at a time)
/// or asked for when the user says they are done. The session key and the user name are then
/// stored through `lastFMKeychainClient`, where the channel reads them. Polling gives up when
/// the token expires (Last.fm error 15) or 60 minutes after it was issued.
///
/// Dependencies: `lastFMClient`, `lastFMKeychainClient`, `openURLClient`,
/// `channelConfigurationState` (raised after each attempt to store credentials and each
/// removal) and `webServiceClock` for the waits.
struct LastFMAuthFeature
{
    static constexpr const char *featureName = "LastFMAuthFeature";

    struct Idle
    {
        bool operator==(const Idle &) const = default;
    };
    struct RequestingToken
    {
        bool operator==(const RequestingToken &) const = default;
    };
    /// The authorization page for this token is open; the user approves it in the browser.
    struct WaitingForBrowser
    {
        QString token;
        bool operator==(const WaitingForBrowser &) const = default;
    };
    /// The session is being asked for or stored.
    struct ExchangingToken
    {
        bool operator==(const ExchangingToken &) const = default;
    };
    struct Authorized
    {
        QString username;
        bool operator==(const Authorized &) const = default;
    };
    struct Failed
    {
        QString error;
        bool operator==(const Failed &) const = default;
    };
    using AuthStatus = std::variant<Idle, RequestingToken, WaitingForBrowser, ExchangingToken, Authorized, Failed>;

    struct State
    {
        AuthStatus status = Idle {};
        bool operator==(const State &) const = default;
    };

    // From the view.
    struct OnAppear
    {
        bool operator==(const OnAppear &) const = default;
    };
    struct ConnectClicked
    {
        bool operator==(const ConnectClicked &) const = default;
    };
    struct CompleteAuthClicked
    {
        bool operator==(const CompleteAuthClicked &) const = default;
    };
    struct CancelAuthClicked
    {
        bool operator==(const CancelAuthClicked &) const = default;
    };
    struct DisconnectClicked
    {
        bool operator==(const DisconnectClicked &) const = default;
    };
    struct TestConnectionClicked
    {
        bool operator==(const TestConnectionClicked &) const = default;
    };

    // From the feature's own effects.
    struct TokenReceived
    {
        QString token;
        bool operator==(const TokenReceived &) const = default;
    };
    struct TokenRequestFailed
    {
        QString error;
        bool operator==(const TokenRequestFailed &) const = default;
    };
    struct SessionReceived
    {
        QString key;
        QString username;
        bool operator==(const SessionReceived &) const = default;
    };
    struct AuthFailed
    {
        QString error;
        bool operator==(const AuthFailed &) const = default;
    };
    struct TestConnectionResult
    {
        LastFMSessionValidity validity = LastFMSessionValidity::unknown;
        bool operator==(const TestConnectionResult &) const = default;
    };
    /// The wait after opening the page is over; polling may start. `deadline` is the instant of
    /// the feature's clock at which the token is given up.
    struct StartPolling
    {
        QString token;
        Duration deadline {};
        bool operator==(const StartPolling &) const = default;
    };
    struct PollTick
    {
        QString token;
        bool operator==(const PollTick &) const = default;
    };
    /// The token expired (Last.fm said so, or its time is up) before the user approved it.
    struct AuthorizationExpired
    {
        QString token;
        bool operator==(const AuthorizationExpired &) const = default;
    };
    struct CredentialsStored
    {
        QString username;
        bool operator==(const CredentialsStored &) const = default;
    };
    /// Storing failed; what was stored before is back in place.
    struct CredentialsStoreFailed
    {
        bool operator==(const CredentialsStoreFailed &) const = default;
    };

    using Action = std::variant<OnAppear, ConnectClicked, CompleteAuthClicked, CancelAuthClicked, DisconnectClicked,
        TestConnectionClicked, TokenReceived, TokenRequestFailed, SessionReceived, AuthFailed, TestConnectionResult,
        StartPolling, PollTick, AuthorizationExpired, CredentialsStored, CredentialsStoreFailed>;

    enum class CancelID
    {
        tokenRequest,
        polling,
        exchange,
    };

    static constexpr Duration waitBeforePolling = std::chrono::seconds(5);
    static constexpr Duration pollingInterval = std::chrono::seconds(3);
    /// Last.fm request tokens are valid for 60 minutes.
    static constexpr Duration tokenLifetime = std::chrono::minutes(60);
    /// Last.fm's error for a token whose time is up.
    static constexpr qint64 tokenExpiredCode = 15;

    static QString failedToSaveCredentials() { return QStringLiteral("Failed to save credentials"); }
    static QString sessionExpired() { return QStringLiteral("Session expired"); }
    static QString authorizationExpired()
    {
        return QStringLiteral("The Last.fm authorization was not approved in time. Please connect again.");
    }

    Effect<Action> reduce(State &state, const Action &action);

private:
    struct PollGate
    {
        bool inFlight = false;
    };
    // A tick that comes while the previous poll still waits for Last.fm starts none.
    std::shared_ptr<PollGate> m_pollGate = std::make_shared<PollGate>();
};

QDebug operator<<(QDebug debug, const LastFMAuthFeature::State &state);

} // namespace tunestead
