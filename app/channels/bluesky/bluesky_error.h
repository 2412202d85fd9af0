#pragma once

#include "app/channels/channel_error.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace tunestead {

/// Every Bluesky failure the application reports. A network failure and the rate limit pass by
/// themselves: publishing keeps the listen waiting without counting an attempt.
class BlueskyError : public ChannelError
{
public:
    enum class Kind
    {
        loginFailed,
        postFailed,
        networkError,
        notAuthenticated,
        invalidHandle,
        tokenExpired,
        rateLimited,
        keychainWriteFailed,
    };

    /// `serverError` is the error name of the server's answer ("AuthenticationRequired", ...).
    static BlueskyError loginFailed(QString text, QString serverError = {})
    {
        BlueskyError error(Kind::loginFailed, std::move(text));
        error.m_serverError = std::move(serverError);
        return error;
    }
    static BlueskyError postFailed(QString text) { return BlueskyError(Kind::postFailed, std::move(text)); }
    /// `underlying` is the description of the failure below (transport, status, decoding).
    static BlueskyError networkError(QString underlying)
    {
        return BlueskyError(Kind::networkError, std::move(underlying));
    }
    static BlueskyError of(Kind kind) { return BlueskyError(kind, {}); }

    Kind kind() const { return m_kind; }
    /// The carried text: the server's message, the post failure or the network failure.
    const QString &text() const { return m_text; }
    const QString &serverError() const { return m_serverError; }
    /// The message shown to the user.
    QString errorDescription() const;

    friend bool operator==(const BlueskyError &a, const BlueskyError &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    BlueskyError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
    QString m_serverError;
};

} // namespace tunestead
