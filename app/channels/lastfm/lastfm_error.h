#pragma once

#include "app/channels/channel_error.h"

#include <QString>

#include <optional>

namespace tunestead {

/// A failure of Last.fm or of the Last.fm channel: one user-facing English message per case
/// (`message()`), and the case with its values for logs (`description()`). Publishing retries
/// the transient ones soon: the service offline or rate-limited, and network failures that
/// pass by themselves (no connection, a time-out).
class LastFMError : public ChannelError
{
public:
    enum class Kind
    {
        trackIgnored,
        apiError,
        networkError,
        notAuthenticated,
        invalidSessionKey,
        rateLimitExceeded,
        serviceOffline,
        /// No API key and shared secret, neither the build's nor the user's own: nothing can be sent.
        apiCredentialsMissing,
    };

    static LastFMError trackIgnored(const QString &reason);
    static LastFMError apiError(qint64 code, const QString &message);
    /// `transient`: the underlying failure will likely pass by itself (no connection, a time-out).
    static LastFMError networkError(const QString &underlyingDescription, bool transient);
    static LastFMError notAuthenticated();
    static LastFMError invalidSessionKey(std::optional<qint64> serviceCode = std::nullopt);
    static LastFMError rateLimitExceeded(std::optional<qint64> serviceCode = std::nullopt);
    static LastFMError serviceOffline(std::optional<qint64> serviceCode = std::nullopt);
    static LastFMError apiCredentialsMissing();

    /// The case for an error object Last.fm sent ({"error": code, "message": text}).
    static LastFMError fromServiceError(qint64 code, const QString &message);

    Kind kind() const { return m_kind; }
    /// The error code Last.fm gave, when the error came from one of its error objects.
    std::optional<qint64> serviceCode() const { return m_serviceCode; }
    /// The reason of `trackIgnored`, the service's message of `apiError`, the underlying
    /// failure's description of `networkError`; empty otherwise.
    const QString &detail() const { return m_detail; }

    bool operator==(const LastFMError &other) const
    {
        return m_kind == other.m_kind && m_serviceCode == other.m_serviceCode && m_detail == other.m_detail;
    }

private:
    LastFMError(Kind kind, QString message, QString description, bool transient, QString detail = {},
        std::optional<qint64> serviceCode = std::nullopt);

    Kind m_kind;
    QString m_detail;
    std::optional<qint64> m_serviceCode;
};

} // namespace tunestead
