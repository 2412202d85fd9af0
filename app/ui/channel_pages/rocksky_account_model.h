#pragma once

#include "app/channels/web_service/protocols/rocksky_wire_format.h"
#include "app/persistence/database/channel_instance_id.h"
#include "app/ui/channel_pages/channel_validation_state.h"
#include "kit/async/cancellation.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tunestead {

/// The account part of the two Rocksky pages: the API key being typed, its check and storage in
/// the instance's keychain ("userToken", "username" and, when the server gives one, "did"), the
/// connection test of the stored key, and disconnecting. The page tells the tab through
/// `authCompleted` after credentials were stored or removed.
class RockskyAccountModel : public QObject
{
    Q_OBJECT

public:
    using Validate = std::function<QCoro::Task<RockskyValidatedUser>(QString key, CancellationToken token)>;

    struct State
    {
        QString tokenInput;
        ChannelValidationState validationState;
        /// The account stored with the key; none while no key is stored.
        std::optional<QString> storedUsername;

        bool operator==(const State &) const = default;
    };

    RockskyAccountModel(ChannelInstanceID instanceID, std::function<void()> authCompleted, QObject *parent = nullptr);

    const State &state() const { return m_state; }
    void setInstanceID(ChannelInstanceID instanceID) { m_instanceID = std::move(instanceID); }

    void setTokenInput(const QString &text);
    /// Whether the typed key holds more than white space.
    bool canSave() const;

    /// Reads the stored account name; a missing entry or an unreadable keychain counts as none.
    void loadStoredUsername();
    /// Checks the typed key with `validate` and stores it with the account. `missingServer`, when
    /// given, is shown instead of checking (the page has no server to ask).
    QCoro::Task<void> saveToken(Validate validate, std::optional<QString> missingServer = std::nullopt);
    /// Checks the stored key, taking at least the connection-test minimum when it passes. Without a
    /// stored key the page falls back to the key entry.
    QCoro::Task<void> testConnection(Validate validate, std::optional<QString> missingServer = std::nullopt);
    /// Removes every entry of the instance. When the keychain refuses, the page stays connected
    /// and shows why.
    QCoro::Task<void> disconnect();

    static QString userTokenEntry() { return QStringLiteral("userToken"); }
    static QString usernameEntry() { return QStringLiteral("username"); }
    static QString didEntry() { return QStringLiteral("did"); }

Q_SIGNALS:
    void changed();

private:
    void setState(State state);
    void setValidation(ChannelValidationState validation);

    ChannelInstanceID m_instanceID;
    std::function<void()> m_authCompleted;
    State m_state;
};

} // namespace tunestead
