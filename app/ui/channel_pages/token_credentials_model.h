#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/ui/channel_pages/channel_validation_state.h"
#include "app/ui/channel_pages/page_credentials.h"
#include "app/ui/main_window/channel_settings_page.h"
#include "kit/async/cancellation.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// What a service answered for an accepted token: the account name, the further entries to
/// store beside it, and the entries of an earlier login to remove because this answer has none.
struct ValidatedToken
{
    QString username;
    QList<PageCredentials::Entry> extraEntries;
    QStringList staleEntries;
};

/// The credentials part of the pages that check a user token or API key with their service and
/// keep it themselves ("userToken" and "username" in the instance's keychain): the token being
/// typed, the state of the check or test, and the account name stored with the token.
///
/// Saving checks the token first and stores it only once the service accepted it; a write that
/// fails takes back what it wrote. A connection test passes no sooner than the minimum of the
/// frame's timing. A disconnect the keychain refuses keeps the page connected and says why. A page
/// whose server is one of the instance's settings says so instead of checking while it has none.
class TokenCredentialsModel : public QObject
{
    Q_OBJECT

public:
    /// Checks a token with the service; throws the service's error when it is not accepted.
    using Validate = std::function<QCoro::Task<ValidatedToken>(QString token, CancellationToken cancellation)>;

    TokenCredentialsModel(ChannelInstanceID instanceID, ChannelSettingsPage::Send send, QObject *parent = nullptr);
    ~TokenCredentialsModel() override;

    const ChannelInstanceID &instanceID() const { return m_instanceID; }
    const QString &tokenInput() const { return m_tokenInput; }
    const ChannelValidationState &validationState() const { return m_validationState; }
    const std::optional<QString> &storedUsername() const { return m_storedUsername; }
    /// Whether the typed token holds anything besides white space and line breaks.
    bool canSave() const;

    void setTokenInput(const QString &text);
    /// Whether the page has a server to ask now; the service's own one when not set.
    void setServerCheck(std::function<bool()> hasServer) { m_hasServer = std::move(hasServer); }
    /// Reads the stored account name; a missing entry or a keychain failure counts as none.
    void loadStoredUsername();

    QCoro::Task<void> saveToken(Validate validate);
    QCoro::Task<void> testConnection(Validate validate);
    QCoro::Task<void> disconnect();

    static QString tokenKey() { return QStringLiteral("userToken"); }
    static QString usernameKey() { return QStringLiteral("username"); }
    /// Why a save or a test without a server stops before asking.
    static QString configureBaseURLFirst() { return QStringLiteral("Configure the base URL first"); }
    static QString baseURLNotConfigured() { return QStringLiteral("Base URL is not configured"); }

Q_SIGNALS:
    void changed();

private:
    void setValidationState(ChannelValidationState state);

    ChannelInstanceID m_instanceID;
    ChannelSettingsPage::Send m_send;
    QString m_tokenInput;
    ChannelValidationState m_validationState;
    std::optional<QString> m_storedUsername;
    std::function<bool()> m_hasServer;
    /// Cancelled with the model, so a test still running ends with the page.
    CancellationSource m_lifetime;
};

} // namespace tunestead
