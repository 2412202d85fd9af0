#pragma once

#include "app/channels/channel_error.h"

#include <QString>

namespace tunestead {

/// A failure of the Spotify Web API client or of the channel's token refresh. `message()` is
/// the user-facing English text, `plainForm()` the case with its values as log lines write it.
/// Values compare by case; `apiError` also by code and message.
class SpotifyError : public ChannelError
{
public:
    enum class Kind
    {
        apiError,
        invalidToken,
        rateLimited,
        serviceOffline,
        noResult,
        notConfigured,
        notAuthenticated,
        networkError,
    };

    /// "Spotify API error <code>: <message>". Code -1 stands for a failure without a status.
    static SpotifyError apiError(qint64 code, const QString &message);
    /// "Network error: <description>": the service could not be reached. `transient` when it
    /// will likely pass by itself (no connection, a time-out).
    static SpotifyError networkError(const QString &description, bool transient);
    static SpotifyError invalidToken();
    static SpotifyError rateLimited();
    static SpotifyError serviceOffline();
    static SpotifyError noResult();
    static SpotifyError notConfigured();
    static SpotifyError notAuthenticated();
    /// The token endpoint's refusal of a grant ("error": "invalid_grant"): an `apiError` of
    /// that status that says the refresh token is dead for good.
    static SpotifyError revokedGrant(qint64 code, const QString &message);

    Kind kind() const { return m_kind; }
    qint64 code() const { return m_code; }
    const QString &apiMessage() const { return m_apiMessage; }
    bool isRevokedGrant() const { return m_revokedGrant; }
    bool isTransient() const override { return m_passingTransport || ChannelError::isTransient(); }

    /// `invalidToken`, `serviceOffline`, `apiError(code: 404, message: "Not found")`.
    QString plainForm() const { return description(); }

    bool operator==(const SpotifyError &other) const
    {
        return m_kind == other.m_kind
            && (m_kind != Kind::apiError || (m_code == other.m_code && m_apiMessage == other.m_apiMessage));
    }

private:
    SpotifyError(Kind kind, QString message, QString plain, bool transient, qint64 code = 0, QString apiMessage = {});

    Kind m_kind;
    qint64 m_code = 0;
    QString m_apiMessage;
    bool m_revokedGrant = false;
    bool m_passingTransport = false;
};

} // namespace tunestead
