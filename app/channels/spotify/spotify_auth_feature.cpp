/*
 * Connects a Spotify account through the OAuth authorization code flow with PKCE, written as a
 * reducer plus the effects it returns. A connect tap stores a fresh verifier and state value and
 * opens the authorization page; the callback is matched against that state value, and the code is
 * then traded for tokens. The exchange effect writes tokens to the keychain itself and reports
 * back through actions, which move the status to connected or failed. The verifier and expected
 * state belong to one attempt and are dropped when it ends. The keychain outlives the feature
 * state, so a later appearance restores the connection from it.
 */
#include "app/channels/spotify/spotify_auth_feature.h"

#include "app/channels/channel_error.h"
#include "app/channels/configuration_bump.h"
#include "app/channels/spotify/spotify_client.h"
#include "app/channels/spotify/spotify_hosts.h"
#include "app/channels/spotify/spotify_keychain_client.h"
#include "app/channels/spotify/spotify_log.h"
#include "app/channels/web_service/channel_delivery.h"
#include "app/channels/web_service/web_service_support.h"
#include "app/dependencies/open_url_client.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"
#include "kit/state/feature.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace tunestead {

namespace {

using Auth = SpotifyAuthFeature;
using Action = Auth::Action;
using AuthEffect = Effect<Action>;

QByteArray systemRandomBytes()
{
    // The buffer may start uninitialized because generate overwrites the whole range before it is
    // returned.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

/// The first item of that exact name with a value; an empty value counts as none.
std::optional<QString> queryValue(const QList<std::pair<QString, QString>> &items, const QString &name)
{
    for (const auto &[key, value] : items) {
        if (key == name)
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    return std::nullopt;
}

// This effect ends as soon as the page has been handed over. Waiting for the user is not a running
// task; it exists only as the AwaitingBrowserAuth status until a callback action arrives.
AuthEffect browser(OpenURLClient opener, QUrl page)
{
    return AuthEffect::run([opener, page](Send<Action>, CancellationToken) -> QCoro::Task<void> {
        opener.open(page);
        co_return;
    }).cancellable(Auth::CancelID::auth);
}

// Carries no cancel ID, unlike the browser and exchange effects, so cancelling CancelID::auth does
// not target a credential wipe.
AuthEffect clearAccount(SpotifyKeychainClient keychain)
{
    return AuthEffect::run(
        [keychain](Send<Action>, CancellationToken) -> QCoro::Task<void> { co_await keychain.clearCredentials(); });
}

// The inputs of one exchange, copied out of the feature state so that the coroutine does not
// depend on state that later actions reset.
struct Exchange
{
    QString code;
    QString verifier;
    QString clientID;
};

// Runs in two stages: tokens first, where a failure fails the whole attempt, then the profile,
// where a failure leaves the account connected. Cancellation at either awaited client call ends
// the effect without sending a further action.
AuthEffect tokenExchange(SpotifyClient client, SpotifyKeychainClient keychain, DateGenerator date, Exchange exchange)
{
    return AuthEffect::run([client, keychain, date, exchange](
                               Send<Action> send, CancellationToken cancellation) -> QCoro::Task<void> {
        std::exception_ptr failure;
        SpotifyAPI::TokenResponse tokens;
        try {
            QCoro::Task<SpotifyAPI::TokenResponse> call = client.exchangeCode(
                exchange.code, exchange.verifier, Auth::redirectURI(), exchange.clientID, cancellation);
            tokens = co_await std::move(call);
            // Turns the relative lifetime into an absolute time once the response is in: 3600
            // seconds received at 12:00:00 gives 13:00:00.
            const QDateTime expiresAt = date().addSecs(tokens.expiresIn);
            // Storing shares the try block with the exchange, so a keychain error is also reported
            // as TokenExchangeFailed, and the reducer then clears whatever was written.
            QCoro::Task<void> store = keychain.storeTokens(tokens.accessToken, tokens.refreshToken, expiresAt);
            co_await std::move(store);
        } catch (const CancelledError &) {
            // Silent on purpose of state: CancelAuthTapped sets the status itself, and a failure
            // action here would overwrite it.
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            send(Auth::TokenExchangeFailed { userFacingMessage(failure) });
            co_return;
        }
        // Sent once the tokens are stored and before the profile request, so the connected status
        // does not wait for the profile.
        send(Auth::TokenExchangeCompleted {});

        std::optional<SpotifyAPI::UserProfile> profile;
        try {
            QCoro::Task<SpotifyAPI::UserProfile> call = client.getCurrentUser(tokens.accessToken, cancellation);
            profile = co_await std::move(call);
        } catch (const CancelledError &) {
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // An empty profile here means failure is set: success fills profile, cancellation has
        // returned, and every other exception was captured.
        if (!profile) {
            writeChannelLog(lcSpotifyAuthFeature, ChannelLogLevel::warning,
                QStringLiteral("Failed to fetch user profile: ") + describe(failure), "body");
            send(Auth::UserProfileFetched {});
            co_return;
        }
        // The ID and the name are stored in separate try blocks so that an error in one does not
        // skip the other. Neither error stops the final action, which takes its values from the
        // fetched profile and not from the keychain.
        try {
            QCoro::Task<void> storeID = keychain.setUserID(profile->id);
            co_await std::move(storeID);
        } catch (...) {
        }
        try {
            QCoro::Task<void> storeName = keychain.setUsername(profile->displayName);
            co_await std::move(storeName);
        } catch (...) {
        }
        send(Auth::UserProfileFetched { profile->id, profile->displayName });
    }).cancellable(Auth::CancelID::auth);
}

} // namespace

QString SpotifyAuthFeature::scopes()
{
    return QStringLiteral(
        "user-library-read user-library-modify playlist-read-private playlist-modify-public playlist-modify-private");
}

// Uses the URL-safe alphabet, with '-' and '_' in place of '+' and '/', and no '=' padding. 32
// bytes therefore give 43 characters, the shortest verifier length PKCE allows.
QString SpotifyAuthFeature::base64URL(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Hashes the verifier's text, not the random bytes it was made from, because the server repeats
// this calculation on the verifier string it receives in the exchange.
QString SpotifyAuthFeature::codeChallenge(const QString &verifier)
{
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QUrl SpotifyAuthFeature::authorizationURL(
    const QString &accountsBaseURL, const QString &clientID, const QString &challenge, const QString &state)
{
    // Surrounding spaces and all trailing slashes go, so a base ending in "//" still yields a
    // single slash before "authorize".
    QString base = accountsBaseURL.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QList<std::pair<QString, QString>> items { { QStringLiteral("client_id"), clientID },
        { QStringLiteral("response_type"), QStringLiteral("code") }, { QStringLiteral("redirect_uri"), redirectURI() },
        { QStringLiteral("scope"), scopes() }, { QStringLiteral("code_challenge_method"), QStringLiteral("S256") },
        { QStringLiteral("code_challenge"), challenge }, { QStringLiteral("state"), state } };
    QByteArray query;
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        // Encoding each name and value separately keeps a '&' or '=' inside a value from splitting
        // the query; the spaces between scopes become %20.
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    // Strict mode makes a malformed base produce an invalid URL instead of a silently corrected
    // one.
    return QUrl(base + QStringLiteral("/authorize?") + QString::fromLatin1(query), QUrl::StrictMode);
}

Effect<SpotifyAuthFeature::Action> SpotifyAuthFeature::reduce(State &state, const Action &action)
{
    // Ends an attempt's secrets together, so a repeated callback has no expected state left to
    // match.
    const auto forgetAttempt = [&state] {
        state.codeVerifier.reset();
        state.expectedState.reset();
    };
    return std::visit(
        Overloaded {
            [&](const OnAppear &) -> AuthEffect {
                const SpotifyKeychainClient keychain = dependency<SpotifyKeychainClient>();
                // Without stored credentials the state is left untouched, so appearing again
                // during a browser sign-in does not reset it.
                if (keychain.hasCredentials()) {
                    state.status = Connected {};
                    state.userID = keychain.userID();
                    state.username = keychain.username();
                }
                return AuthEffect::none();
            },
            [&](const ConnectButtonTapped &) -> AuthEffect {
                const std::optional<QString> clientID = dependency<SpotifyKeychainClient>().clientID();
                if (!clientID) {
                    state.status = Failed { missingClientIDOnConnect() };
                    return AuthEffect::none();
                }
                // An injected randomBytes takes precedence; the system generator is the fallback
                // when none is set.
                const QString verifier = base64URL(randomBytes ? randomBytes() : systemRandomBytes());
                const QString stateValue = uuidString(uuid());
                // A second tap overwrites both values, so a callback from the earlier page no
                // longer matches.
                state.codeVerifier = verifier;
                state.expectedState = stateValue;
                state.status = AwaitingBrowserAuth {};
                const QUrl page = authorizationURL(hostSetting(Settings::standard(), SpotifyHosts::accountsBaseURL()),
                    *clientID, codeChallenge(verifier), stateValue);
                return browser(dependency<OpenURLClient>(), page);
            },
            [&](const CancelAuthTapped &) -> AuthEffect {
                forgetAttempt();
                state.status = Idle {};
                return AuthEffect::cancel(CancelID::auth);
            },
            [&](const OAuthCallbackReceived &callback) -> AuthEffect {
                // Callbacks count only while the browser step is pending. A duplicate that arrives
                // during the exchange, or one that arrives after a cancel, changes nothing.
                if (!std::holds_alternative<AwaitingBrowserAuth>(state.status))
                    return AuthEffect::none();
                QList<std::pair<QString, QString>> items;
                // An invalid URL leaves the list empty, which ends in the invalidCallback failure
                // below.
                if (callback.url.isValid())
                    items = QUrlQuery(callback.url).queryItems(QUrl::FullyDecoded);
                const std::optional<QString> code = queryValue(items, QStringLiteral("code"));
                const std::optional<QString> returnedState = queryValue(items, QStringLiteral("state"));
                const std::optional<QString> error = queryValue(items, QStringLiteral("error"));
                // Declining access returns to idle without an error message. Other error values
                // have no branch of their own: without a code they end as an invalid callback.
                if (error == QStringLiteral("access_denied")) {
                    state.status = Idle {};
                    forgetAttempt();
                    return AuthEffect::none();
                }
                // The returned state must equal the one generated at the tap, which ties the code
                // to this attempt.
                if (!code || !returnedState || !state.expectedState || *returnedState != *state.expectedState) {
                    state.status = Failed { invalidCallback() };
                    forgetAttempt();
                    return AuthEffect::none();
                }
                if (!state.codeVerifier) {
                    state.status = Failed { missingVerifier() };
                    state.expectedState.reset();
                    return AuthEffect::none();
                }
                const SpotifyKeychainClient keychain = dependency<SpotifyKeychainClient>();
                // Read again here because the stored ID may have been removed while the browser
                // was open.
                const std::optional<QString> clientID = keychain.clientID();
                if (!clientID) {
                    state.status = Failed { missingClientID() };
                    forgetAttempt();
                    return AuthEffect::none();
                }
                // Leaving AwaitingBrowserAuth before the effect runs is what blocks a second
                // exchange of the same code.
                state.status = ExchangingToken {};
                return tokenExchange(
                    dependency<SpotifyClient>(), keychain, date, Exchange { *code, *state.codeVerifier, *clientID });
            },
            [&](const TokenExchangeCompleted &) -> AuthEffect {
                state.status = Connected {};
                forgetAttempt();
                return configurationBump<Action>();
            },
            [&](const TokenExchangeFailed &failed) -> AuthEffect {
                state.status = Failed { failed.error };
                forgetAttempt();
                // Also removes tokens that a partly failed store may have left, so the next
                // OnAppear does not restore a failed sign-in.
                return clearAccount(dependency<SpotifyKeychainClient>());
            },
            [&](const UserProfileFetched &profile) -> AuthEffect {
                state.userID = profile.id;
                state.username = profile.displayName;
                return AuthEffect::none();
            },
            [&](const DisconnectTapped &) -> AuthEffect {
                state.status = Idle {};
                state.userID.reset();
                state.username.reset();
                // The order matters: credentials are cleared first, so the configuration bump
                // follows the wipe.
                return AuthEffect::concatenate(
                    clearAccount(dependency<SpotifyKeychainClient>()), configurationBump<Action>());
            },
        },
        action);
}

// Prints, for example, connected user "u1" ("Ann"), followed by the words verifier and state when
// those values are held. Absent names print as empty quotes.
QDebug operator<<(QDebug debug, const SpotifyAuthFeature::State &state)
{
    QDebugStateSaver saver(debug);
    debug.nospace();
    std::visit(Overloaded {
                   [&](const SpotifyAuthFeature::Idle &) { debug << "idle"; },
                   [&](const SpotifyAuthFeature::AwaitingBrowserAuth &) { debug << "awaitingBrowserAuth"; },
                   [&](const SpotifyAuthFeature::ExchangingToken &) { debug << "exchangingToken"; },
                   [&](const SpotifyAuthFeature::Connected &) { debug << "connected"; },
                   [&](const SpotifyAuthFeature::Failed &failed) { debug << "failed(" << failed.error << ')'; },
               },
        state.status);
    // The verifier is a secret of the attempt: only whether one is held.
    debug << " user " << state.userID.value_or(QString()) << " (" << state.username.value_or(QString()) << ")"
          << (state.codeVerifier ? " verifier" : "") << (state.expectedState ? " state" : "");
    return debug;
}

} // namespace tunestead
