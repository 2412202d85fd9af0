#pragma once

#include "app/channels/channel_keychain.h"
#include "app/channels/spotify/spotify_auth_feature.h"
#include "app/channels/spotify/spotify_client.h"
#include "app/ui/channel_pages/channel_validation_state.h"
#include "app/ui/main_window/channel_settings_page.h"
#include "kit/async/cancellation.h"
#include "kit/async/generators.h"
#include "kit/state/store.h"

#include <QDateTime>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

class SpotifySignInRoute;

/// The check of a Spotify app's client ID and secret before the page keeps them (dependency
/// "spotifyCredentialCheck"): one client-credentials grant at the accounts host, without
/// retries. True when the service handed out a token, false when it refused them or answered
/// something else; a service that cannot be reached throws `SpotifyError::networkError`, so the
/// page does not call the credentials wrong.
struct SpotifyCredentialCheck
{
    std::function<QCoro::Task<bool>(QString clientID, QString clientSecret)> verifyClientCredentials;

    static constexpr const char *dependencyName = "spotifyCredentialCheck";
    /// Against "spotifyAccountsBaseURL", on the web-service clock.
    static SpotifyCredentialCheck liveValue();
    /// Reports the call as unimplemented and answers false.
    static SpotifyCredentialCheck testValue();
};

/// The current date of the Spotify page, by which stored tokens expire (dependency
/// "spotifyPageDate").
struct SpotifyPageDate
{
    using Value = DateGenerator;
    static constexpr const char *dependencyName = "spotifyPageDate";
    static Value liveValue() { return DateGenerator::live(); }
    /// 2026-01-01 12:00 UTC.
    static Value testValue();
};

/// The state behind the Spotify page: the app's client ID and secret being typed and their
/// check, whether verified ones are stored, the account connection (a store of
/// `SpotifyAuthFeature` over the instance's keychain), and the connection test.
///
/// While the page has appeared it holds the Spotify sign-in route, so the browser's callback
/// reaches its store; the route goes with the model.
class SpotifySettingsModel : public QObject
{
    Q_OBJECT

public:
    struct Verification
    {
        enum class Kind
        {
            idle,
            verifying,
            success,
            failure,
        };
        Kind kind = Kind::idle;
        QString message;

        static Verification idle() { return {}; }
        static Verification failure(QString message) { return { Kind::failure, std::move(message) }; }
        bool operator==(const Verification &) const = default;
    };

    using AuthStore = Store<SpotifyAuthFeature>;

    /// `feature` is the sign-in's reducer (tests inject its random source).
    SpotifySettingsModel(ChannelInstanceID instanceID, ChannelSettingsPage::Send send,
        SpotifyAuthFeature feature = {}, QObject *parent = nullptr);
    ~SpotifySettingsModel() override;

    const ChannelInstanceID &instanceID() const { return m_instanceID; }
    ChannelKeychain keychain() const { return ChannelKeychain(m_instanceID); }

    const QString &clientIDInput() const { return m_clientIDInput; }
    const QString &clientSecretInput() const { return m_clientSecretInput; }
    const Verification &verification() const { return m_verification; }
    const ChannelValidationState &connectionTestState() const { return m_connectionTestState; }
    bool hasVerifiedCredentials() const { return m_hasVerifiedCredentials; }
    /// Why the last removal of stored credentials did not go through; none otherwise.
    const std::optional<QString> &removalError() const { return m_removalError; }
    AuthStore *authStore() const { return m_authStore; }
    const SpotifyAuthFeature::State &auth() const { return m_authStore->state(); }
    bool isConnected() const;
    /// Both fields hold more than white space and no check runs.
    bool canVerify() const;

    void setClientIDInput(const QString &text);
    void setClientSecretInput(const QString &text);

    /// The page came on screen: reads the stored client credentials, takes the sign-in route
    /// and lets the store read the stored account.
    void appear();
    void loadCredentialState();
    /// Shows again what the keychain holds: the stored credentials and the connected account.
    void keychainChanged();

    /// Checks the typed ID and secret and keeps them once the service accepted them.
    QCoro::Task<void> verifyCredentials();
    /// Disconnects the account and deletes the client ID and secret.
    QCoro::Task<void> removeCredentials();
    /// Reads the profile with the stored token (refreshed first when due), taking at least the
    /// frame's minimum.
    QCoro::Task<void> testConnection();
    /// Deletes the account's tokens; a keychain that refuses keeps the account connected.
    QCoro::Task<void> disconnect();
    void connectAccount();
    void cancelSignIn();

    /// Counts as expired when "tokenExpiresAt" is missing, unreadable or at most 60 s after `now`.
    static bool isAccessTokenExpired(const ChannelKeychain &keychain, const QDateTime &now);
    /// Renews the stored tokens with the refresh token and the client ID; answers the new access
    /// token. Nothing stored is deleted, whatever fails.
    static QCoro::Task<QString> refreshStoredTokens(ChannelKeychain keychain, SpotifyClient client, QDateTime now);

    static QString invalidCredentialsText() { return QStringLiteral("Invalid credentials \u2014 check your Client ID and Secret"); }
    static QString saveFailedText() { return QStringLiteral("Failed to save credentials"); }
    static QString noAccessTokenText() { return QStringLiteral("No access token found"); }
    static QString refreshFailedPrefix() { return QStringLiteral("Token expired and refresh failed: "); }

Q_SIGNALS:
    void changed();

private:
    void setConnectionTestState(ChannelValidationState state);

    ChannelInstanceID m_instanceID;
    ChannelSettingsPage::Send m_send;
    QString m_clientIDInput;
    QString m_clientSecretInput;
    Verification m_verification;
    ChannelValidationState m_connectionTestState;
    bool m_hasVerifiedCredentials = false;
    std::optional<QString> m_removalError;
    AuthStore *m_authStore = nullptr;
    std::unique_ptr<SpotifySignInRoute> m_route;
    /// Cancelled with the model, so a test still running ends with the page.
    CancellationSource m_lifetime;
};

} // namespace tunestead
