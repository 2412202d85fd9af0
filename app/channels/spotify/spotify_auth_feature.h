#pragma once

#include "kit/async/generators.h"
#include "kit/state/effect.h"

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

namespace tunestead {

/// Connects a Spotify instance to the user's account with the authorization-code flow and
/// PKCE (S256), as a public client: the client ID of the user's own app (from the instance's
/// keychain), no client secret. The authorization page opens in the browser; the service
/// returns to "tunestead-beta://oauth/spotify", which the settings page hands in as
/// `OAuthCallbackReceived`. The callback must carry the `state` of the newest attempt; the code
/// is then exchanged with that attempt's verifier, the tokens stored, and the profile read.
///
/// Dependencies: `spotifyClient`, `spotifyKeychainClient` (the page's instance),
/// `openURLClient`, `channelConfigurationState` (raised after a sign-in and a disconnect).
struct SpotifyAuthFeature
{
    static constexpr const char *featureName = "SpotifyAuthFeature";

    struct Idle
    {
        bool operator==(const Idle &) const = default;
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
        bool operator==(const Connected &) const = default;
    };
    struct Failed
    {
        QString error;
        bool operator==(const Failed &) const = default;
    };
    using AuthStatus = std::variant<Idle, AwaitingBrowserAuth, ExchangingToken, Connected, Failed>;

    struct State
    {
        AuthStatus status = Idle {};
        std::optional<QString> userID;
        std::optional<QString> username;
        /// The PKCE verifier and OAuth state of the attempt in progress; memory only.
        std::optional<QString> codeVerifier;
        std::optional<QString> expectedState;
        bool operator==(const State &) const = default;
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
    struct OAuthCallbackReceived
    {
        QUrl url;
        bool operator==(const OAuthCallbackReceived &) const = default;
    };
    struct TokenExchangeCompleted
    {
        bool operator==(const TokenExchangeCompleted &) const = default;
    };
    struct TokenExchangeFailed
    {
        QString error;
        bool operator==(const TokenExchangeFailed &) const = default;
    };
    struct UserProfileFetched
    {
        std::optional<QString> id;
        std::optional<QString> displayName;
        bool operator==(const UserProfileFetched &) const = default;
    };
    struct DisconnectTapped
    {
        bool operator==(const DisconnectTapped &) const = default;
    };
    using Action = std::variant<OnAppear, ConnectButtonTapped, CancelAuthTapped, OAuthCallbackReceived,
        TokenExchangeCompleted, TokenExchangeFailed, UserProfileFetched, DisconnectTapped>;

    enum class CancelID
    {
        auth,
    };

    static QString redirectURI() { return QStringLiteral("tunestead-beta://oauth/spotify"); }
    /// The five scopes, joined with single blanks.
    static QString scopes();
    static QString missingClientIDOnConnect()
    {
        return QStringLiteral("Missing Spotify client ID — verify your API credentials first");
    }
    static QString invalidCallback()
    {
        return QStringLiteral("OAuth callback invalid: state mismatch or missing code");
    }
    static QString missingVerifier() { return QStringLiteral("Missing PKCE code verifier"); }
    static QString missingClientID() { return QStringLiteral("Missing Spotify client ID"); }

    /// base64url without padding: 43 characters for 32 bytes.
    static QString base64URL(const QByteArray &bytes);
    /// The RFC 7636 S256 challenge of a verifier.
    static QString codeChallenge(const QString &verifier);
    /// "<accounts>/authorize" with client_id, response_type, redirect_uri, scope,
    /// code_challenge_method, code_challenge and state, in that order.
    static QUrl authorizationURL(
        const QString &accountsBaseURL, const QString &clientID, const QString &challenge, const QString &state);

    Effect<Action> reduce(State &state, const Action &action);

    /// Injected for tests: the 32 random bytes of a verifier, the OAuth state value, the date
    /// the token's expiry counts from.
    std::function<QByteArray()> randomBytes;
    UUIDGenerator uuid = UUIDGenerator::live();
    DateGenerator date = DateGenerator::live();
};

QDebug operator<<(QDebug debug, const SpotifyAuthFeature::State &state);

} // namespace tunestead
