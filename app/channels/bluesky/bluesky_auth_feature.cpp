/*
 * Turns the settings page's actions into state changes and, for signing in and disconnecting, into
 * effects that work on the keychain. A connect tap with both inputs filled sets the connecting
 * status and starts the sign-in effect, which later sends a success or failure action back to the
 * reducer. That effect takes a snapshot of the keychain before it calls the client and puts the
 * changed entries back if signing in or storing fails. Failures are translated into text for the
 * user before they reach the state, while the log gets their own description.
 */
#include "app/channels/bluesky/bluesky_auth_feature.h"

#include "app/channels/bluesky/bluesky_client.h"
#include "app/channels/bluesky/bluesky_error.h"
#include "app/channels/bluesky/bluesky_keychain_client.h"
#include "app/channels/channel_configuration_state.h"
#include "app/channels/web_service/channel_log.h"
#include "app/channels/web_service/account_disconnection.h"
#include "app/channels/web_service/sign_in_failure.h"
#include "basics/string_extensions/text_characters.h"
#include "kit/async/error_description.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/feature.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

// The tests capture log lines by this same category name, so both places have to change together.
Q_LOGGING_CATEGORY(lcBlueskyAuth, TUNESTEAD_BUNDLE_ID ".BlueskyAuthFeature")

using Auth = BlueskyAuthFeature;
using Action = Auth::Action;
using AuthEffect = Effect<Action>;

const QString kRequired = QStringLiteral("Handle and app password are required.");
const QString kNoConnection = QStringLiteral("Could not connect to Bluesky. Please check your internet connection.");
const QString kNotFound = QStringLiteral("Server not found. Please check the handle and try again.");
// Stands in for a description of 100 or more characters, which would be too long to show.
const QString kTooLong = QStringLiteral("Could not connect to Bluesky. Please try again.");

// Shared by the two failure points of the sign-in, so both lines get the same category and level.
void logFailure(const QString &message)
{
    writeChannelLog(lcBlueskyAuth, ChannelLogLevel::failure, message, "login");
}

// Sorts a refused login by the server's text, because the error kind is the same for all of these
// cases. Matching is by substring and case-sensitive: "AuthenticationRequired: bad handle" counts
// as wrong credentials, while a text without a known phrase is shown after "Login failed: ".
QString invalidCredentialsOrLoginText(const BlueskyError &error)
{
    const QString &text = error.text();
    if (text.contains(u"Invalid identifier or password") || text.contains(u"AuthenticationRequired"))
        return QStringLiteral(
            "Invalid handle or app password. Make sure you're using an App Password, not your account password.");
    if (text.contains(u"Account has been taken down") || text.contains(u"Account has been suspended"))
        return QStringLiteral("This account has been suspended or taken down.");
    return QStringLiteral("Login failed: ") + text;
}

QString blueskyText(const BlueskyError &error)
{
    // There is no default case, so a compiler with switch warnings on points out a kind added
    // later. Until it gets a case, such a kind is shown by the error's own description.
    switch (error.kind()) {
    case BlueskyError::Kind::loginFailed:
        return invalidCredentialsOrLoginText(error);
    case BlueskyError::Kind::postFailed:
        return QStringLiteral("Post failed: ") + error.text();
    case BlueskyError::Kind::networkError:
        return kNoConnection;
    case BlueskyError::Kind::notAuthenticated:
        return QStringLiteral("Not connected to Bluesky.");
    case BlueskyError::Kind::invalidHandle:
        return QStringLiteral("Invalid handle format. Use yourname.bsky.social or a custom domain.");
    case BlueskyError::Kind::tokenExpired:
        return QStringLiteral("Session expired. Please reconnect.");
    case BlueskyError::Kind::rateLimited:
        return QStringLiteral("Too many attempts. Please try again later.");
    case BlueskyError::Kind::keychainWriteFailed:
        return QStringLiteral("Could not save credentials. Please check Keychain access and try again.");
    }
    return error.errorDescription();
}

AuthEffect configurationBump()
{
    // Looked up while the reducer runs; the coroutine captures just the pointer, so the
    // configuration state must outlive the effect.
    ChannelConfigurationState *configuration = dependency<ChannelConfigurationStateKey>();
    return AuthEffect::run([configuration](Send<Action>, CancellationToken) -> QCoro::Task<void> {
        configuration->raise();
        co_return;
    });
}

/// The entries this sign-in changed, with what they held before. An entry emptied meanwhile
/// (the user disconnected while the sign-in ran) stays empty.
ChannelCredentials::Entries changedSince(const ChannelCredentials::Entries &before, const ChannelCredentials::Entries &now)
{
    ChannelCredentials::Entries changed;
    for (const auto &[key, value] : now) {
        // Empty now means there is nothing of this sign-in to undo here, and writing the old value
        // back would bring a disconnected account to life again.
        if (!value)
            continue;
        // Stays empty if the key held nothing before. The result then lists the key without a
        // value, which is different from not listing it.
        std::optional<QString> earlier;
        for (const auto &entry : before) {
            if (entry.first == key)
                earlier = entry.second;
        }
        // With "old-access" before and "access-1" now, the entry is listed with "old-access".
        // Equal values are left out, so untouched entries are not written again.
        if (earlier != value)
            changed.append({ key, earlier });
    }
    return changed;
}

// Signs in and then stores the session; success is sent only after both steps. The clients and
// inputs are captured by value, since the coroutine goes on after the reducer call that created it
// has returned.
AuthEffect loginEffect(BlueskyClient client, BlueskyKeychainClient keychain, QString handle, QString appPassword)
{
    return AuthEffect::run([client, keychain, handle, appPassword](
                               Send<Action> send, CancellationToken) -> QCoro::Task<void> {
        // The client writes the new session tokens as it signs in: what was there before is
        // kept to be put back if the sign-in does not end with all six entries stored.
        const ChannelCredentials::Entries before = keychain.snapshot();
        // C++ does not allow co_await inside a catch block. The handler therefore only records the
        // exception, and the restoring, which has to wait, follows after the try statement.
        std::exception_ptr failure;
        QString shown;
        try {
            const BlueskySession session = co_await client.login(handle, appPassword);
            bool stored = false;
            try {
                co_await keychain.store(session, appPassword);
                stored = true;
            } catch (...) {
                // The cause is logged here because it is lost to the code below: the error thrown
                // next carries only the kind for a failed keychain write, which gives the user a
                // clearer text.
                logFailure(QStringLiteral("[Auth] Failed to store credentials: ") + describe(std::current_exception()));
            }
            if (!stored)
                throw BlueskyError::of(BlueskyError::Kind::keychainWriteFailed);
            // Shows the handle from the session, not the typed one, so "@Me.Example.com" can end
            // up as "@me.example.com".
            shown = QLatin1Char('@') + session.handle;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Compares with a fresh snapshot, so a disconnection that happened during the sign-in
            // is respected. The restore is awaited before the failure is sent, so the earlier
            // account is back in place when the page shows the message.
            const ChannelCredentials::Entries changed = changedSince(before, keychain.snapshot());
            co_await keychain.restore(changed);
            logFailure(QStringLiteral("[Auth] Login failed: ") + describe(failure));
            send(Auth::LoginFailed { Auth::userMessage(failure) });
            co_return;
        }
        send(Auth::LoginSucceeded { shown });
    }).cancellable(Auth::CancelID::auth);
}

} // namespace

// The known phrases are tried before the length, so a long description that contains one still
// gets its short text. The match is case-sensitive.
QString BlueskyAuthFeature::userMessage(const QString &description)
{
    const auto has = [&description](const char *text) { return description.contains(QLatin1String(text)); };
    if (has("Could not connect") || has("network connection was lost") || has("not connected to the Internet"))
        return kNoConnection;
    if (has("server with the specified hostname could not be found") || has("nodename nor servname provided"))
        return kNotFound;
    // Counts graphemes, not UTF-16 units: 99 emoji of two units each are shown as they are, while
    // 100 plain letters are replaced.
    if (graphemeCount(description) < 100)
        return description;
    return kTooLong;
}

// An exception_ptr reveals its type only by being rethrown. The empty handler lets other
// exceptions go on to the description rules below. The pointer must not be null, since rethrowing
// a null one is undefined behaviour.
QString BlueskyAuthFeature::userMessage(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BlueskyError &error) {
        return blueskyText(error);
    } catch (...) {
    }
    return userMessage(signInFailureDescription(failure));
}

// Nothing here waits: slow work is returned as an effect and its outcome arrives as a later
// action. The visit needs a handler for each action type, so a new action without one does not
// compile.
Effect<BlueskyAuthFeature::Action> BlueskyAuthFeature::reduce(State &state, const Action &action)
{
    return std::visit(
        Overloaded {
            [&](const HandleInputChanged &changed) -> AuthEffect {
                state.handleInput = changed.text;
                return AuthEffect::none();
            },
            [&](const AppPasswordInputChanged &changed) -> AuthEffect {
                state.appPasswordInput = changed.text;
                return AuthEffect::none();
            },
            [&](const ConnectButtonTapped &) -> AuthEffect {
                // Only the handle is trimmed: a leading "@" and its case stay as typed, and the
                // app password is sent exactly as typed.
                const QString handle = state.handleInput.trimmed();
                // The password is tested untrimmed, so three spaces count as a password, while a
                // handle of spaces and line breaks is empty by now.
                if (handle.isEmpty() || state.appPasswordInput.isEmpty()) {
                    state.status = Failed { kRequired };
                    return AuthEffect::none();
                }
                state.status = Connecting {};
                // There is no check for a sign-in already running: a second tap starts another,
                // and both deliver their result.
                return loginEffect(
                    dependency<BlueskyClient>(), dependency<BlueskyKeychainClient>(), handle, state.appPasswordInput);
            },
            [&](const LoginSucceeded &succeeded) -> AuthEffect {
                // The session is already in the keychain when this arrives, so the app password
                // can leave the state. The counter is raised last, when the new credentials can be
                // read.
                state.status = Connected { succeeded.handle };
                state.handleInput.clear();
                state.appPasswordInput.clear();
                state.disconnectError.reset();
                return configurationBump();
            },
            [&](const LoginFailed &failed) -> AuthEffect {
                // The inputs are kept, so the user can correct them and try again.
                state.status = Failed { failed.message };
                return AuthEffect::none();
            },
            [&](const OnAppear &) -> AuthEffect {
                // The handle is stored without the "@", which is added to match what a sign-in
                // shows. Without a stored handle the status stays as it is, even an earlier
                // failure.
                if (const std::optional<QString> handle = dependency<BlueskyKeychainClient>().handle())
                    state.status = Connected { QLatin1Char('@') + *handle };
                return AuthEffect::none();
            },
            [&](const DisconnectTapped &) -> AuthEffect {
                // A running sign-in is left to finish: it stores its session and connects again.
                state.disconnectError.reset();
                // The status waits for the outcome, which comes back as Disconnected or
                // DisconnectFailed. The effect also raises the configuration counter, which is why
                // the Disconnected handler returns no effect of its own.
                return accountDisconnection<Auth>(dependency<BlueskyKeychainClient>().clear);
            },
            [&](const Disconnected &) -> AuthEffect {
                state.status = Idle {};
                return AuthEffect::none();
            },
            [&](const DisconnectFailed &failed) -> AuthEffect {
                state.disconnectError = failed.message;
                return AuthEffect::none();
            },
        },
        action);
}

QDebug operator<<(QDebug debug, const BlueskyAuthFeature::State &state)
{
    // Restores the caller's stream settings on return; otherwise nospace() would stay in force for
    // what is printed next.
    QDebugStateSaver saver(debug);
    // The app password is never written out, not even in a failing test's message.
    debug.nospace() << "BlueskyAuthFeature::State(handleInput: " << state.handleInput
                    << ", appPasswordInput: " << (state.appPasswordInput.isEmpty() ? "empty" : "typed") << ", status: ";
    std::visit(Overloaded {
                   [&](const BlueskyAuthFeature::Idle &) { debug << "idle"; },
                   [&](const BlueskyAuthFeature::Connecting &) { debug << "connecting"; },
                   [&](const BlueskyAuthFeature::Connected &connected) {
                       debug << "connected(" << connected.handle << ')';
                   },
                   [&](const BlueskyAuthFeature::Failed &failed) { debug << "failed(" << failed.error << ')'; },
               },
        state.status);
    // No error and an empty error print alike, as an empty quoted string.
    debug << ", disconnectError: " << state.disconnectError.value_or(QString()) << ')';
    return debug;
}

} // namespace tunestead
