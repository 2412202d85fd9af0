/*
 * Runs the sign-in of a Mastodon-compatible account as a state machine. reduce changes the state
 * at once and returns an effect; the effect does the network, browser or keychain work and reports
 * back by sending another action. A successful sign-in passes through ConnectButtonTapped,
 * OAuthStarted, OAuthURLReceived and AuthSucceeded, and a failing step sends AuthFailed with a
 * text chosen by userMessage. Effects never touch State: what they need, such as the pending
 * server, is handed to them by value. The connect, browser and completion effects share
 * CancelID::auth, so one cancel covers whichever is running.
 */
#include "app/channels/activitypub/activity_pub_auth_feature.h"

#include "app/channels/activitypub/activity_pub_client.h"
#include "app/channels/activitypub/activity_pub_error.h"
#include "app/channels/activitypub/activity_pub_keychain_client.h"
#include "app/channels/channel_configuration_state.h"
#include "app/channels/web_service/account_disconnection.h"
#include "app/channels/web_service/sign_in_failure.h"
#include "app/dependencies/open_url_client.h"
#include "basics/string_extensions/text_characters.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/feature.h"

namespace tunestead {

namespace {

using Auth = ActivityPubAuthFeature;
using Action = Auth::Action;
using AuthEffect = Effect<Action>;

const QString kNotMastodon
    = QStringLiteral("This server doesn't look like a Mastodon or ActivityPub server. Is the address correct?");
const QString kNoConnection = QStringLiteral("Could not connect to the server. Please check your internet connection.");
const QString kNotFound = QStringLiteral("Server not found. Please check the address and try again.");
const QString kNotSecure = QStringLiteral("Could not establish a secure connection to the server.");
// Shown in place of a description of 100 characters or more that matched none of the phrase rules.
const QString kTooLong = QStringLiteral("Could not connect to the server. Please check the address and try again.");

/// How kit/http labels an answer it could not read: the marker of the client's own failures.
const QString kDecodingMarker = QStringLiteral("cannot decode the answer");

// Looks the configuration up while reduce runs and captures the plain pointer, so the object must
// outlive the effect. It carries no cancel ID: cancelling a sign-in does not drop a raise already
// due.
AuthEffect configurationBump()
{
    ChannelConfigurationState *configuration = dependency<ChannelConfigurationStateKey>();
    return AuthEffect::run([configuration](Send<Action>, CancellationToken) -> QCoro::Task<void> {
        configuration->raise();
        co_return;
    });
}

// Parsing the typed text happens inside the try together with the network calls, so a malformed
// address ends in AuthFailed just as an unreachable server does.
AuthEffect connectEffect(ActivityPubClient client, QString input)
{
    return AuthEffect::run([client, input](Send<Action> send, CancellationToken) -> QCoro::Task<void> {
        std::exception_ptr failure;
        QUrl server;
        QUrl page;
        try {
            server = client.parseServerInput(input);
            page = co_await client.startOAuth(server);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            send(Auth::AuthFailed { Auth::userMessage(failure) });
            co_return;
        }
        // Sends the parsed server, not the typed text: reduce keeps it as pendingServerURL, and
        // the token exchange later works with that value.
        send(Auth::OAuthStarted { server, page });
    }).cancellable(Auth::CancelID::auth);
}

// Sends no action of its own. The sign-in goes on only when the callback or a cancel reaches
// reduce from outside.
AuthEffect browserEffect(OpenURLClient opener, QUrl page)
{
    return AuthEffect::run([opener, page](Send<Action>, CancellationToken) -> QCoro::Task<void> {
        opener.open(page);
        co_return;
    }).cancellable(Auth::CancelID::auth);
}

/// Writes the new account; when a write fails, what the instance held before is put back, so a
/// connected account is never left half overwritten.
QCoro::Task<void> storeAccount(
    ActivityPubKeychainClient keychain, QString accessToken, QString serverText, QString username)
{
    // Read before the first write, because store may already have overwritten some entries by the
    // time it fails.
    const std::optional<QString> previousToken = keychain.accessToken();
    const std::optional<QString> previousServer = keychain.serverURL();
    const std::optional<QString> previousUsername = keychain.username();
    // The rollback has to await, and C++ forbids co_await inside a catch handler, so the handler
    // only leaves this flag false and the work follows after it.
    bool stored = false;
    try {
        co_await keychain.store(accessToken, serverText, username);
        stored = true;
    } catch (...) {
    }
    if (stored)
        co_return;
    try {
        // Clearing first matters when an entry had no earlier value. With no account before and a
        // failure after the token was written, the clear removes the new token and the three empty
        // optionals write nothing back.
        co_await keychain.clear();
        if (previousToken)
            co_await keychain.setAccessToken(*previousToken);
        if (previousServer)
            co_await keychain.setServerURL(*previousServer);
        if (previousUsername)
            co_await keychain.setUsername(*previousUsername);
    } catch (...) {
        // The keyring refuses writes now; the failure below is all that can be said.
    }
    // Thrown even when the rollback succeeded, so that completionEffect reports AuthFailed and not
    // a sign-in.
    throw ActivityPubError::keychainWriteFailed();
}

// Exchanges the callback for a token, looks up the user name with it and only then writes to the
// keychain, so a failure in either request leaves the stored entries alone. The server is a copy,
// since reduce may reset pendingServerURL while this runs.
AuthEffect completionEffect(
    ActivityPubClient client, ActivityPubKeychainClient keychain, QUrl callbackURL, std::optional<QUrl> server)
{
    return AuthEffect::run([client, keychain, callbackURL, server](
                               Send<Action> send, CancellationToken cancellation) -> QCoro::Task<void> {
        std::exception_ptr failure;
        QString handle;
        try {
            // Without a usable server the attempt fails here, before the callback's code is spent
            // on a request.
            if (!server || !server->isValid())
                throw ActivityPubError::invalidServerURL();
            const QUrl serverURL = *server;
            const QString accessToken = co_await client.completeOAuth(callbackURL);
            const QString username = co_await client.verifyCredentials(serverURL, accessToken);
            // A sign-in the user cancelled while the server answered stores nothing.
            if (cancellation.isCancelled())
                co_return;
            const QString serverText = serverURL.toString(QUrl::FullyEncoded);
            co_await storeAccount(keychain, accessToken, serverText, username);
            const QString host = serverURL.host(QUrl::FullyEncoded);
            handle = QLatin1Char('@') + username + QLatin1Char('@') + (host.isEmpty() ? serverText : host);
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancelled run has returned from inside the try and gets here with neither action sent,
        // so it cannot overwrite the status that the cancel has set.
        if (failure) {
            send(Auth::AuthFailed { Auth::userMessage(failure) });
            co_return;
        }
        send(Auth::AuthSucceeded { handle });
    }).cancellable(Auth::CancelID::auth);
}

} // namespace

// The rules are tried from top to bottom, match case-sensitively and stop at the first hit. "Could
// not connect: the certificate is invalid" therefore gets the connection text, not the TLS one;
// reordering the checks changes what users read.
QString ActivityPubAuthFeature::userMessage(const QString &description)
{
    const auto has = [&description](const char *text) { return description.contains(QLatin1String(text)); };
    if (has("Unexpected character '<'") || has("not valid JSON") || description.contains(kDecodingMarker))
        return kNotMastodon;
    if (has("Could not connect") || has("network connection was lost") || has("not connected to the Internet"))
        return kNoConnection;
    if (has("server with the specified hostname could not be found") || has("nodename nor servname provided"))
        return kNotFound;
    if (has("certificate") || has("SSL"))
        return kNotSecure;
    // Counts graphemes, not UTF-16 units: 99 musical-note emoji take 198 units in a QString but
    // count as 99 and are shown whole, while 100 letters are replaced.
    if (graphemeCount(description) < 100)
        return description;
    return kTooLong;
}

QString ActivityPubAuthFeature::userMessage(const std::exception_ptr &failure)
{
    return userMessage(signInFailureDescription(failure));
}

Effect<ActivityPubAuthFeature::Action> ActivityPubAuthFeature::reduce(State &state, const Action &action)
{
    // There is no catch-all handler, so an alternative added to Action does not compile until it
    // is handled here.
    return std::visit(
        Overloaded {
            [&](const ServerInputChanged &changed) -> AuthEffect {
                state.serverInput = changed.text;
                return AuthEffect::none();
            },
            [&](const ConnectButtonTapped &) -> AuthEffect {
                state.status = Connecting {};
                return connectEffect(dependency<ActivityPubClient>(), state.serverInput);
            },
            [&](const OAuthStarted &started) -> AuthEffect {
                state.status = AwaitingBrowserAuth {};
                // Kept because the exchange is given the server separately from the callback URL.
                state.pendingServerURL = started.serverURL;
                return browserEffect(dependency<OpenURLClient>(), started.authURL);
            },
            [&](const OAuthURLReceived &received) -> AuthEffect {
                // The second delivery of one callback finds the exchange under way and does nothing.
                if (!std::holds_alternative<AwaitingBrowserAuth>(state.status))
                    return AuthEffect::none();
                // Leaving AwaitingBrowserAuth before the effect is returned is what makes the
                // guard above stop a second delivery.
                state.status = ExchangingToken {};
                return completionEffect(dependency<ActivityPubClient>(), dependency<ActivityPubKeychainClient>(),
                    received.url, state.pendingServerURL);
            },
            [&](const AuthSucceeded &succeeded) -> AuthEffect {
                state.status = Connected { succeeded.handle };
                state.serverInput.clear();
                state.pendingServerURL.reset();
                state.disconnectError.reset();
                // AuthSucceeded is sent only after storeAccount has returned, so whoever reacts to
                // the raise finds the new entries in place.
                return configurationBump();
            },
            [&](const AuthFailed &failed) -> AuthEffect {
                // serverInput stays, so the user can correct the address and connect again.
                state.status = Failed { failed.message };
                state.pendingServerURL.reset();
                return AuthEffect::none();
            },
            [&](const OnAppear &) -> AuthEffect {
                // Without a stored account the status is left as it is; an earlier Failed message,
                // for example, remains visible.
                if (const std::optional<QString> handle = dependency<ActivityPubKeychainClient>().fullHandle())
                    state.status = Connected { *handle };
                return AuthEffect::none();
            },
            [&](const CancelAuthTapped &) -> AuthEffect {
                // Nothing of the cancelled sign-in was stored: an account connected before stays.
                const std::optional<QString> handle = dependency<ActivityPubKeychainClient>().fullHandle();
                if (handle)
                    state.status = Connected { *handle };
                else
                    state.status = Idle {};
                state.pendingServerURL.reset();
                // The status has already left AwaitingBrowserAuth, so a callback arriving after
                // the cancel is ignored by the guard in OAuthURLReceived.
                return AuthEffect::cancel(CancelID::auth);
            },
            [&](const DisconnectTapped &) -> AuthEffect {
                // The page stays connected until the keychain has let go of the account.
                state.disconnectError.reset();
                return accountDisconnection<Auth>(dependency<ActivityPubKeychainClient>().clear);
            },
            [&](const Disconnected &) -> AuthEffect {
                state.status = Idle {};
                return AuthEffect::none();
            },
            [&](const DisconnectFailed &failed) -> AuthEffect {
                // Only the message changes. The status stays Connected, since the account is still
                // stored.
                state.disconnectError = failed.message;
                return AuthEffect::none();
            },
        },
        action);
}

QDebug operator<<(QDebug debug, const ActivityPubAuthFeature::State &state)
{
    // Restores the caller's spacing when the function returns, so nospace() does not leak into the
    // rest of their output.
    QDebugStateSaver saver(debug);
    debug.nospace() << "ActivityPubAuthFeature::State(serverInput: " << state.serverInput << ", status: ";
    std::visit(Overloaded {
                   [&](const ActivityPubAuthFeature::Idle &) { debug << "idle"; },
                   [&](const ActivityPubAuthFeature::Connecting &) { debug << "connecting"; },
                   [&](const ActivityPubAuthFeature::AwaitingBrowserAuth &) { debug << "awaitingBrowserAuth"; },
                   [&](const ActivityPubAuthFeature::ExchangingToken &) { debug << "exchangingToken"; },
                   [&](const ActivityPubAuthFeature::Connected &connected) {
                       debug << "connected(" << connected.handle << ')';
                   },
                   [&](const ActivityPubAuthFeature::Failed &failed) { debug << "failed(" << failed.error << ')'; },
               },
        state.status);
    // An absent optional prints like an empty value, so the two cannot be told apart in this
    // output.
    debug << ", pendingServerURL: " << state.pendingServerURL.value_or(QUrl())
          << ", disconnectError: " << state.disconnectError.value_or(QString()) << ')';
    return debug;
}

} // namespace tunestead
