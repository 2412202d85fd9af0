/*
 * Runs the Spotify page's work on one instance's keychain: checking and storing the app's client
 * ID and secret, signing the account in and out, and testing the connection. Sign-in steps go as
 * actions to the `SpotifyAuthFeature` store, whose changes are passed on through this model's own
 * `changed` signal. The longer operations are coroutines that may outlast the model, so they copy
 * what they need before the first wait and check a `QPointer` before touching members again.
 * Account entries and client credentials are separate groups of keychain entries, and
 * disconnecting deletes only the first.
 */
#include "app/ui/channel_pages/spotify_settings_model.h"

#include "app/channels/spotify/oauth_token_provider.h"
#include "app/channels/spotify/spotify_error.h"
#include "app/channels/spotify/spotify_hosts.h"
#include "app/channels/spotify/spotify_keychain_client.h"
#include "app/channels/spotify/spotify_request_support.h"
#include "app/channels/spotify/spotify_responses.h"
#include "app/channels/spotify/spotify_sign_in_route.h"
#include "app/channels/spotify_credentials.h"
#include "app/channels/web_service/web_service_clock.h"
#include "app/channels/web_service/web_service_support.h"
#include "app/ui/channel_pages/boolean_option.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/page_credentials.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"
#include "kit/http/http_response.h"
#include "kit/http/http_session.h"
#include "kit/keychain/keychain_error.h"
#include "kit/settings/settings.h"

#include <QJsonDocument>
#include <QPointer>

#include <exception>

namespace tunestead {

namespace {

namespace Entries = SpotifyCredentials;
using namespace std::chrono_literals;

// The parameters are taken by value because the coroutine still needs them after the caller's
// strings may be gone.
QCoro::Task<bool> verifyAtAccountsHost(QString clientID, QString clientSecret)
{
    const std::shared_ptr<Clock> clock = dependency<WebServiceClock>();
    const HttpSession session = makeHTTPSession(20s, *clock);
    const QString base
        = SpotifyRequestSupport::trimmedBase(hostSetting(Settings::standard(), SpotifyHosts::accountsBaseURL()));
    const QByteArray body
        = SpotifyRequestSupport::formBody({ { QStringLiteral("grant_type"), QStringLiteral("client_credentials") },
            { QStringLiteral("client_id"), clientID }, { QStringLiteral("client_secret"), clientSecret } });
    HttpRequest request = HttpRequest::post(QUrl(base + QStringLiteral("/api/token")),
        QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"), body);
    HttpRequestOptions options;
    // The form body contains the client secret.
    options.carriesCredentials = true;
    bool accepted = false;
    try {
        QCoro::Task<HttpResponse> sending = session.send(std::move(request), std::move(options));
        const HttpResponse response = co_await std::move(sending);
        // A 2xx answer alone is not enough: if parsing throws, `accepted` is still false and the
        // credentials count as refused.
        if (response.statusCode >= 200 && response.statusCode <= 299) {
            // The token itself is not needed; only that a well-formed one came back.
            SpotifyResponses::token(parseJsonAnswer(response.body));
            accepted = true;
        }
    } catch (const HttpError &error) {
        // Only a transport failure leaves as an exception. Other HTTP errors and unreadable
        // answers end up as false, which `verifyCredentials` shows as invalid credentials.
        if (error.kind() == HttpError::Kind::transport)
            throw SpotifyAPI::mapError(error);
    } catch (...) {
    }
    co_return accepted;
}

/// Removes the account's tokens and profile; answers why the keychain refused, if it did.
QCoro::Task<std::optional<QString>> removeAccountEntries(ChannelKeychain keychain)
{
    // The client ID and secret are left out on purpose of this list: after `disconnect` the user
    // can sign in again without typing them, and `removeCredentials` deletes them in a step of its
    // own.
    const QStringList account { Entries::accessTokenEntry(), Entries::refreshTokenEntry(),
        Entries::tokenExpiresAtEntry(), Entries::userIDEntry(), Entries::usernameEntry() };
    std::optional<QString> refusal;
    try {
        co_await PageCredentials::remove(keychain, account);
    } catch (...) {
        refusal = localizedDescription(std::current_exception());
    }
    co_return refusal;
}

// An entry that exists but is blank counts as absent.
bool hasPresentEntry(const ChannelKeychain &keychain, const QString &key)
{
    const std::optional<QString> value = keychain.string(key);
    return value && isPresent(*value);
}

} // namespace

SpotifyCredentialCheck SpotifyCredentialCheck::liveValue()
{
    return { .verifyClientCredentials = [](QString clientID, QString clientSecret) {
        return verifyAtAccountsHost(std::move(clientID), std::move(clientSecret));
    } };
}

SpotifyCredentialCheck SpotifyCredentialCheck::testValue()
{
    return { .verifyClientCredentials = unimplemented<QCoro::Task<bool>(QString, QString)>(
                 QStringLiteral("SpotifyCredentialCheck.verifyClientCredentials")) };
}

SpotifyPageDate::Value SpotifyPageDate::testValue()
{
    return DateGenerator::constant(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
}

SpotifySettingsModel::SpotifySettingsModel(
    ChannelInstanceID instanceID, ChannelSettingsPage::Send send, SpotifyAuthFeature feature, QObject *parent)
    : QObject(parent)
    , m_instanceID(std::move(instanceID))
    , m_send(std::move(send))
{
    // The sign-in works on this instance's keychain, whatever the container's default is.
    DependencyScope scope;
    // The override has to be in place before the store is built, and `scope` ends with this
    // constructor. `keychain()` reads `m_instanceID`, which the initializer list has already set.
    scope.set<SpotifyKeychainClient>(SpotifyKeychainClient::over(keychain()));
    m_authStore = new AuthStore(SpotifyAuthFeature::State {}, std::move(feature), this);
    // Listeners need only this one signal, whether the model's own state or the sign-in's state
    // changed.
    connect(m_authStore, &StoreBase::changed, this, &SpotifySettingsModel::changed);
}

SpotifySettingsModel::~SpotifySettingsModel()
{
    // `testConnection` passes a token of this source to its profile request.
    m_lifetime.cancel();
}

bool SpotifySettingsModel::isConnected() const
{
    return std::holds_alternative<SpotifyAuthFeature::Connected>(auth().status);
}

bool SpotifySettingsModel::canVerify() const
{
    return isPresent(m_clientIDInput) && isPresent(m_clientSecretInput)
        && m_verification.kind != Verification::Kind::verifying;
}

void SpotifySettingsModel::setClientIDInput(const QString &text)
{
    // Unchanged text emits nothing, so a view that writes the text back while handling `changed`
    // does not start a loop.
    if (text == m_clientIDInput)
        return;
    m_clientIDInput = text;
    Q_EMIT changed();
}

void SpotifySettingsModel::setClientSecretInput(const QString &text)
{
    if (text == m_clientSecretInput)
        return;
    m_clientSecretInput = text;
    Q_EMIT changed();
}

// Emits even when the new state equals the old one, unlike the input setters.
void SpotifySettingsModel::setConnectionTestState(ChannelValidationState state)
{
    m_connectionTestState = std::move(state);
    Q_EMIT changed();
}

void SpotifySettingsModel::appear()
{
    loadCredentialState();
    const QPointer<AuthStore> store(m_authStore);
    // The route is in place before the store gets `OnAppear`. It holds the store through a guarded
    // pointer, so a late callback is dropped. On a repeated call the new route is constructed
    // before the assignment destroys the old one.
    m_route = std::make_unique<SpotifySignInRoute>([store](SpotifyAuthFeature::Action action) {
        if (store)
            store->send(std::move(action));
    });
    m_authStore->send(SpotifyAuthFeature::OnAppear {});
}

// Repeats the two reads of `appear` but leaves the sign-in route as it is.
void SpotifySettingsModel::keychainChanged()
{
    loadCredentialState();
    m_authStore->send(SpotifyAuthFeature::OnAppear {});
}

void SpotifySettingsModel::loadCredentialState()
{
    const ChannelKeychain stored = keychain();
    // Nothing is asked of the service here: the credentials count as verified when both entries
    // are stored, so an ID without a secret does not.
    m_hasVerifiedCredentials
        = hasPresentEntry(stored, Entries::clientIDEntry()) && hasPresentEntry(stored, Entries::clientSecretEntry());
    Q_EMIT changed();
}

// Works in two waits, first the check and then the keychain write. The typed fields are cleared
// only after both succeed, so the user can correct or retry after a failure.
QCoro::Task<void> SpotifySettingsModel::verifyCredentials()
{
    // The trimmed copies are what is checked, sent and stored, so a pasted " abc " becomes "abc"
    // while the field keeps its text.
    const QString clientID = trimmedSpacesAndTabs(m_clientIDInput);
    const QString clientSecret = trimmedSpacesAndTabs(m_clientSecretInput);
    if (!isPresent(clientID) || !isPresent(clientSecret))
        co_return;
    const ChannelKeychain stored = keychain();
    const SpotifyCredentialCheck check = dependency<SpotifyCredentialCheck>();
    const QPointer<SpotifySettingsModel> guard(this);
    // `canVerify` answers false from here until the check has ended.
    m_verification = { Verification::Kind::verifying, {} };
    Q_EMIT changed();

    bool accepted = false;
    std::exception_ptr unchecked;
    try {
        QCoro::Task<bool> checking = check.verifyClientCredentials(clientID, clientSecret);
        accepted = co_await std::move(checking);
    } catch (...) {
        unchecked = std::current_exception();
    }
    // This also covers a check that threw, because `accepted` was then never assigned; `unchecked`
    // tells the two cases apart for the message.
    if (!accepted) {
        if (guard) {
            // A check that never reached the service says nothing about the credentials.
            m_verification
                = Verification::failure(unchecked ? localizedDescription(unchecked) : invalidCredentialsText());
            Q_EMIT changed();
        }
        co_return;
    }
    // Written even when the page has gone meanwhile: the user asked for it.
    std::exception_ptr failure;
    const QList<PageCredentials::Entry> entries { { Entries::clientIDEntry(), clientID },
        { Entries::clientSecretEntry(), clientSecret } };
    try {
        co_await PageCredentials::store(stored, entries);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        m_verification = Verification::failure(saveFailedText());
        Q_EMIT changed();
        co_return;
    }
    m_verification = { Verification::Kind::success, {} };
    // Set directly, without reading the keychain again, since both writes have just gone through.
    m_hasVerifiedCredentials = true;
    m_clientIDInput.clear();
    m_clientSecretInput.clear();
    Q_EMIT changed();
}

// Deletes in two steps, the account's entries first. If the keychain refuses that step, the client
// ID and secret are not touched and the account stays connected.
QCoro::Task<void> SpotifySettingsModel::removeCredentials()
{
    const ChannelKeychain stored = keychain();
    const QPointer<SpotifySettingsModel> guard(this);
    m_removalError.reset();
    Q_EMIT changed();
    const QStringList client { Entries::clientIDEntry(), Entries::clientSecretEntry() };
    const std::optional<QString> refusal = co_await removeAccountEntries(stored);
    if (!guard)
        co_return;
    if (refusal) {
        // The account is still stored: the page keeps showing it, with the reason.
        m_removalError = refusal;
        Q_EMIT changed();
        co_return;
    }
    // Sent only once the account's entries are gone, so the store does not show a disconnected
    // account whose removal was refused.
    m_authStore->send(SpotifyAuthFeature::DisconnectTapped {});
    std::exception_ptr failure;
    try {
        co_await PageCredentials::remove(stored, client);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    // Both results are reset even if deleting the client credentials failed, because they describe
    // a connection that no longer exists.
    m_verification = Verification::idle();
    m_connectionTestState = ChannelValidationState::idle();
    if (failure)
        m_removalError = localizedDescription(failure);
    // Shows what is really left, after a refused removal too.
    loadCredentialState();
    // The tab is told whether or not the second removal failed, after the model's own state is up
    // to date.
    m_send(ChannelsTabFeature::AuthCompleted {});
}

// Removes the same entries as the first step of `removeCredentials`, but reports a refusal as a
// failed connection test instead of through `removalError`.
QCoro::Task<void> SpotifySettingsModel::disconnect()
{
    const ChannelKeychain stored = keychain();
    const QPointer<SpotifySettingsModel> guard(this);
    setConnectionTestState(ChannelValidationState::idle());
    const std::optional<QString> refusal = co_await removeAccountEntries(stored);
    if (!guard)
        co_return;
    if (refusal) {
        setConnectionTestState(ChannelValidationState::failed(*refusal));
        co_return;
    }
    m_authStore->send(SpotifyAuthFeature::DisconnectTapped {});
}

void SpotifySettingsModel::connectAccount()
{
    m_authStore->send(SpotifyAuthFeature::ConnectButtonTapped {});
}

void SpotifySettingsModel::cancelSignIn()
{
    m_authStore->send(SpotifyAuthFeature::CancelAuthTapped {});
}

// Goes from the stored token through a refresh, if one is due, to a profile request, and ends in
// exactly one failed or succeeded state unless the model is destroyed meanwhile.
QCoro::Task<void> SpotifySettingsModel::testConnection()
{
    setConnectionTestState(ChannelValidationState::idle());
    const ChannelKeychain stored = keychain();
    const std::optional<QString> storedToken = stored.string(Entries::accessTokenEntry());
    if (!storedToken) {
        setConnectionTestState(ChannelValidationState::failed(noAccessTokenText()));
        co_return;
    }
    const SpotifyClient client = dependency<SpotifyClient>();
    const std::shared_ptr<Clock> clock = dependency<ConnectionTestClock>();
    // Read once, so that the same moment decides whether the token has expired and dates the
    // renewed one.
    const QDateTime now = dependency<SpotifyPageDate>()();
    const QPointer<SpotifySettingsModel> guard(this);
    const CancellationToken cancellation = m_lifetime.token();

    QString token = *storedToken;
    std::exception_ptr failure;
    if (isAccessTokenExpired(stored, now)) {
        try {
            QCoro::Task<QString> refreshing = refreshStoredTokens(stored, client, now);
            token = co_await std::move(refreshing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard)
            co_return;
        // The expired token is not tried after a failed refresh; the prefix tells the user which
        // of the two requests went wrong.
        if (failure) {
            setConnectionTestState(ChannelValidationState::failed(refreshFailedPrefix() + localizedDescription(failure)));
            co_return;
        }
    }

    // The lambda owns copies of the client and the token, so the request does not depend on the
    // model.
    std::function<QCoro::Task<SpotifyAPI::UserProfile>(CancellationToken)> check
        = [client, token](CancellationToken c) { return client.getCurrentUser(token, std::move(c)); };
    std::optional<SpotifyAPI::UserProfile> profile;
    try {
        QCoro::Task<SpotifyAPI::UserProfile> testing
            = checkTakingAtLeast<SpotifyAPI::UserProfile>(clock, check, cancellation);
        profile = co_await std::move(testing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        setConnectionTestState(ChannelValidationState::failed(localizedDescription(failure)));
        co_return;
    }
    // Fills in a missing user ID only. The test has already passed at this point, so a refused
    // write does not turn it into a failure.
    if (!auth().userID) {
        const QString userIDKey = Entries::userIDEntry();
        try {
            co_await stored.set(profile->id, userIDKey);
        } catch (...) {
            // The profile link just waits for the next sign-in.
        }
        if (!guard)
            co_return;
        m_authStore->send(SpotifyAuthFeature::UserProfileFetched { profile->id, profile->displayName });
    }
    setConnectionTestState(ChannelValidationState::testSucceeded());
}

bool SpotifySettingsModel::isAccessTokenExpired(const ChannelKeychain &keychain, const QDateTime &now)
{
    const std::optional<QString> text = keychain.string(Entries::tokenExpiresAtEntry());
    const std::optional<QDateTime> expiresAt = text ? OAuthTokenProvider::parseExpiryText(*text) : std::nullopt;
    // Without a readable expiry the token is renewed rather than tried.
    if (!expiresAt)
        return true;
    // With the margin of 60 s and `now` at 12:00:00, a token that ends at 12:01:00 counts as
    // expired and one that ends at 12:01:01 does not.
    return *expiresAt <= now.addSecs(OAuthTokenProvider::expiryMarginSeconds);
}

// Static and with parameters by value, so the renewed tokens are still stored when the model is
// destroyed during the request.
QCoro::Task<QString> SpotifySettingsModel::refreshStoredTokens(
    ChannelKeychain keychain, SpotifyClient client, QDateTime now)
{
    // Both entries are read before the request, so a missing one throws without any network
    // traffic or write.
    const std::optional<QString> refreshToken = keychain.string(Entries::refreshTokenEntry());
    if (!refreshToken)
        throw OAuthTokenError::noRefreshToken();
    const std::optional<QString> clientID = keychain.string(Entries::clientIDEntry());
    if (!clientID)
        throw SpotifyError::notConfigured();
    QCoro::Task<SpotifyAPI::TokenResponse> call = client.refreshToken(*refreshToken, *clientID, {});
    const SpotifyAPI::TokenResponse answer = co_await std::move(call);
    // Kept even when a later write fails: a rotated refresh token must not be lost.
    const QString accessKey = Entries::accessTokenEntry();
    const QString refreshKey = Entries::refreshTokenEntry();
    const QString expiryKey = Entries::tokenExpiresAtEntry();
    co_await keychain.set(answer.accessToken, accessKey);
    // An answer may come without a new refresh token; the stored one then stays in use.
    if (answer.refreshToken)
        co_await keychain.set(*answer.refreshToken, refreshKey);
    // `now` was taken before the request, so the stored expiry is slightly early rather than late.
    // With 3600 s and `now` at 12:00 it is 13:00, and the margin makes the token due from 12:59.
    const QString expiry = OAuthTokenProvider::expiryText(now.addSecs(answer.expiresIn));
    // Written last: if an earlier write throws, the old expiry remains, so a token that was due
    // still counts as expired and the next test refreshes again.
    co_await keychain.set(expiry, expiryKey);
    const QString accessToken = answer.accessToken;
    co_return accessToken;
}

} // namespace tunestead

#include "moc_spotify_settings_model.cpp"
