#pragma once

#include "app/channels/channel_error.h"
#include "app/channels/channel_keychain.h"
#include "kit/async/generators.h"

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tunestead {

/// Why no access token could be handed out.
class OAuthTokenError : public ChannelError
{
public:
    enum class Kind
    {
        /// The refresh handler failed, or the new tokens could not be stored; `underlying` says why.
        refreshFailed,
        /// No refresh token is stored: the user has to sign in again.
        noRefreshToken,
        noAccessToken,
    };

    static OAuthTokenError refreshFailed(std::exception_ptr underlying);
    static OAuthTokenError noRefreshToken();
    static OAuthTokenError noAccessToken();

    Kind kind() const { return m_kind; }
    const std::exception_ptr &underlying() const { return m_underlying; }

private:
    OAuthTokenError(
        Kind kind, QString message, QString description, bool transient, std::exception_ptr underlying = {});

    Kind m_kind;
    std::exception_ptr m_underlying;
};

/// Hands out a valid OAuth access token of one channel instance. The tokens live in the
/// instance's keychain under the three entries `keys` names; a token that is missing, whose
/// expiry cannot be read or lies within 60 s is renewed through the refresh handler, and the
/// new tokens are written back. At most one refresh runs at a time: every caller that needs a
/// token meanwhile waits for it and gets the same token or the same error. The refresh runs
/// detached, so a caller that gives up does not stop it.
///
/// A failed refresh deletes the stored tokens only when `isRevokedGrant` says the service
/// refused the refresh token itself; after a network failure, an overloaded service or a
/// keyring that refused the write, the tokens stay for the next attempt.
///
/// Lives on the GUI thread. Copies of the handle share one provider.
class OAuthTokenProvider
{
public:
    struct CredentialKeys
    {
        QString accessToken;
        QString refreshToken;
        QString tokenExpiresAt;
    };

    struct TokenResult
    {
        QString accessToken;
        /// Present when the service issued a new refresh token.
        std::optional<QString> refreshToken;
        QDateTime expiresAt;
    };

    using RefreshHandler = std::function<QCoro::Task<TokenResult>(QString refreshToken)>;
    /// Whether a refresh failure is the service's final refusal of the refresh token.
    using RevokedGrantTest = std::function<bool(const std::exception_ptr &)>;

    OAuthTokenProvider(ChannelKeychain keychain, CredentialKeys keys, RefreshHandler refreshHandler,
        RevokedGrantTest isRevokedGrant, DateGenerator date = DateGenerator::live());

    /// The stored access token while it stays valid for more than 60 further seconds, else the
    /// refreshed one. Throws `OAuthTokenError` (`noRefreshToken` or `refreshFailed`).
    QCoro::Task<QString> validToken() const;

    /// Whether a refresh is running now.
    bool isRefreshing() const;

    /// ISO 8601 in UTC with whole seconds and "Z", e.g. 2025-01-31T18:04:05Z.
    static QString expiryText(const QDateTime &instant);
    /// The instant of an expiry text; none when it does not parse.
    static std::optional<QDateTime> parseExpiryText(const QString &text);

    static constexpr qint64 expiryMarginSeconds = 60;

    /// The shared state behind the handles (defined in the source file).
    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tunestead
