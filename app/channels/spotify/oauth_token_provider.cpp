/*
 * Hands out a stored access token while it is valid for long enough, and otherwise renews it
 * through one shared refresh. validTokenOf reads the keychain and either returns the token or
 * joins the refresh in State::activeRefresh, starting one if there is none. runRefresh, spawned
 * apart from its callers, calls the handler, updates the keychain, leaves a token or an error in
 * the Refresh and opens its latch to resume the waiters. No lock guards this state, so it relies
 * on a single thread.
 */
#include "app/channels/spotify/oauth_token_provider.h"

#include "kit/async/error_description.h"
#include "kit/async/ready_latch.h"
#include "kit/async/spawn.h"
#include "kit/keychain/keychain_error.h"

#include <QRegularExpression>

namespace tunestead {

OAuthTokenError::OAuthTokenError(
    Kind kind, QString message, QString description, bool transient, std::exception_ptr underlying)
    : ChannelError(std::move(message), std::move(description), transient)
    , m_kind(kind)
    , m_underlying(std::move(underlying))
{
}

// Takes the reason and the transient flag from the underlying error. A null pointer, or an
// exception not derived from std::exception, gives the plain message and counts as not transient.
OAuthTokenError OAuthTokenError::refreshFailed(std::exception_ptr underlying)
{
    QString message = QStringLiteral("The access token could not be renewed");
    QString description = QStringLiteral("refreshFailed");
    bool transient = false;
    if (underlying) {
        try {
            // Rethrowing is the way to get at the exception behind an exception_ptr.
            std::rethrow_exception(underlying);
        } catch (const std::exception &error) {
            message += QStringLiteral(": ") + userFacingMessage(error);
            description += QStringLiteral("(underlying: ") + describe(error) + QLatin1Char(')');
            transient = isTransientFailure(error);
        } catch (...) {
        }
    }
    return OAuthTokenError(Kind::refreshFailed, message, description, transient, std::move(underlying));
}

OAuthTokenError OAuthTokenError::noRefreshToken()
{
    return OAuthTokenError(Kind::noRefreshToken,
        QStringLiteral("No refresh token is stored: connect the account again"), QStringLiteral("noRefreshToken"),
        false);
}

OAuthTokenError OAuthTokenError::noAccessToken()
{
    return OAuthTokenError(
        Kind::noAccessToken, QStringLiteral("No access token is stored"), QStringLiteral("noAccessToken"), false);
}

struct OAuthTokenProvider::State
{
    // The outcome of one refresh, readable once `finished` is open; a null `error` means success.
    // Waiters hold it by shared pointer, so it outlasts the reset of activeRefresh.
    struct Refresh
    {
        ReadyLatch finished;
        QString accessToken;
        std::exception_ptr error;
    };

    ChannelKeychain keychain;
    CredentialKeys keys;
    RefreshHandler refreshHandler;
    RevokedGrantTest isRevokedGrant;
    DateGenerator date;
    // Set only while a refresh runs; isRefreshing() and the joining of callers rest on this.
    std::shared_ptr<Refresh> activeRefresh;
};

namespace {

using State = std::shared_ptr<OAuthTokenProvider::State>;

QCoro::Task<void> deleteTokens(const ChannelKeychain &keychain, const OAuthTokenProvider::CredentialKeys &keys)
{
    // Each removal ignores its own failure, so the next always runs.
    co_await keychain.removeEntry(keys.accessToken);
    co_await keychain.removeEntry(keys.refreshToken);
    co_await keychain.removeEntry(keys.tokenExpiresAt);
}

QCoro::Task<void> writeBack(const ChannelKeychain &keychain, const OAuthTokenProvider::CredentialKeys &keys,
    const OAuthTokenProvider::TokenResult &result)
{
    co_await keychain.set(result.accessToken, keys.accessToken);
    // Without a new refresh token the stored one stays for the next renewal.
    if (result.refreshToken)
        co_await keychain.set(*result.refreshToken, keys.refreshToken);
    // The expiry goes last, so if writing the access token throws, no new expiry is stored beside
    // the old token.
    const QString expiry = OAuthTokenProvider::expiryText(result.expiresAt);
    co_await keychain.set(expiry, keys.tokenExpiresAt);
}

// Waiters resume only when the latch opens at the end, so failures are collected in `failure`
// instead of leaving early; an early return would leave them suspended and activeRefresh set.
QCoro::Task<void> runRefresh(State state, std::shared_ptr<OAuthTokenProvider::State::Refresh> refresh)
{
    const ChannelKeychain keychain = state->keychain;
    const OAuthTokenProvider::CredentialKeys keys = state->keys;
    std::exception_ptr failure;
    const std::optional<QString> refreshToken = keychain.string(keys.refreshToken);
    if (!refreshToken) {
        co_await deleteTokens(keychain, keys);
        failure = std::make_exception_ptr(OAuthTokenError::noRefreshToken());
    } else {
        std::optional<OAuthTokenProvider::TokenResult> result;
        // Kept for after the handler, because co_await is not allowed inside a catch block and
        // deleting the tokens needs it.
        std::exception_ptr handlerFailure;
        try {
            QCoro::Task<OAuthTokenProvider::TokenResult> call = state->refreshHandler(*refreshToken);
            result = co_await std::move(call);
        } catch (...) {
            handlerFailure = std::current_exception();
        }
        if (handlerFailure) {
            // Only the service's own refusal of the refresh token ends the sign-in; a failure
            // that may pass (no network, a 5xx) keeps the tokens for the next attempt.
            if (state->isRevokedGrant && state->isRevokedGrant(handlerFailure))
                co_await deleteTokens(keychain, keys);
            failure = std::make_exception_ptr(OAuthTokenError::refreshFailed(handlerFailure));
        } else {
            try {
                if (keychain.forcesSetFailure())
                    throw KeychainError::interactionNotAllowed();
                co_await writeBack(keychain, keys, *result);
                // Set only after the write succeeded: a token that could not be stored is not
                // handed out, and the waiters get refreshFailed.
                refresh->accessToken = result->accessToken;
            } catch (...) {
                failure = std::make_exception_ptr(OAuthTokenError::refreshFailed(std::current_exception()));
            }
        }
    }
    // The outcome is stored first, then activeRefresh is cleared, then the latch opens. A resumed
    // waiter thus finds the result, and one that asks again starts a new refresh instead of
    // joining the finished one.
    refresh->error = failure;
    if (state->activeRefresh == refresh)
        state->activeRefresh.reset();
    refresh->finished.open();
}

// Holds the state by value, which keeps the keychain reference valid across the wait.
QCoro::Task<QString> validTokenOf(State state)
{
    const ChannelKeychain &keychain = state->keychain;
    const std::optional<QString> accessToken = keychain.string(state->keys.accessToken);
    const std::optional<QString> expiryText
        = accessToken ? keychain.string(state->keys.tokenExpiresAt) : std::optional<QString>();
    const std::optional<QDateTime> expiry
        = expiryText ? OAuthTokenProvider::parseExpiryText(*expiryText) : std::optional<QDateTime>();
    // The comparison is strict: at exactly 12:00:00 an expiry of 12:01:00 leads to a refresh,
    // while 12:01:01 still returns the stored token.
    if (expiry && *expiry > state->date().addSecs(OAuthTokenProvider::expiryMarginSeconds)) {
        const QString stored = *accessToken;
        co_return stored;
    }

    std::shared_ptr<OAuthTokenProvider::State::Refresh> refresh = state->activeRefresh;
    if (!refresh) {
        refresh = std::make_shared<OAuthTokenProvider::State::Refresh>();
        // Stored before the spawn, because a QCoro task starts at the call and may finish there;
        // set afterwards, a finished refresh would stay active. Nothing suspends between the check
        // and this line, so two callers cannot both start one.
        state->activeRefresh = refresh;
        spawn(runRefresh(state, refresh), QStringLiteral("OAuth token refresh"));
    }
    co_await refresh->finished.wait();
    if (refresh->error)
        std::rethrow_exception(refresh->error);
    const QString renewed = refresh->accessToken;
    co_return renewed;
}

} // namespace

// A generator without a function is replaced by the live one, so the date can be read unchecked.
// An empty `isRevokedGrant` is allowed too; then no handler failure deletes the tokens.
OAuthTokenProvider::OAuthTokenProvider(ChannelKeychain keychain, CredentialKeys keys, RefreshHandler refreshHandler,
    RevokedGrantTest isRevokedGrant, DateGenerator date)
    : m_state(std::make_shared<State>(State { std::move(keychain), std::move(keys), std::move(refreshHandler),
        std::move(isRevokedGrant), date.generate ? std::move(date) : DateGenerator::live(), {} }))
{
}

// Passes the shared state on by value, so the handle may be destroyed while the task still runs.
QCoro::Task<QString> OAuthTokenProvider::validToken() const
{
    return validTokenOf(m_state);
}

bool OAuthTokenProvider::isRefreshing() const
{
    return m_state->activeRefresh != nullptr;
}

QString OAuthTokenProvider::expiryText(const QDateTime &instant)
{
    // Converts to UTC and drops the fraction: 20:04:05.900 at +02:00 becomes 18:04:05Z.
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(instant.toSecsSinceEpoch(), Qt::UTC);
    return whole.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> OAuthTokenProvider::parseExpiryText(const QString &text)
{
    // The pattern checks only the shape; 2025-02-30T10:00:00Z passes it and is rejected by the
    // date check below. An empty result makes validTokenOf refresh the token.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace tunestead
