#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/ui/channel_pages/channel_page_frame.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>

class QGroupBox;
class QLineEdit;

namespace tunestead {

class AsyncButton;

/// The credentials of the Maloja page: the API key being typed and whether one is stored
/// ("apiKey" in the instance's keychain). Maloja is not asked: the key is stored as typed,
/// trimmed. A write or a removal the keychain refuses leaves things as they were and says why.
class MalojaSettingsModel : public QObject
{
    Q_OBJECT

public:
    MalojaSettingsModel(ChannelInstanceID instanceID, ChannelSettingsPage::Send send, QObject *parent = nullptr);

    const QString &apiKeyInput() const { return m_apiKeyInput; }
    bool hasStoredApiKey() const { return m_hasStoredApiKey; }
    /// Why the last save or disconnect failed; cleared by the next one that succeeds.
    const std::optional<QString> &failure() const { return m_failure; }
    bool canSave() const;

    void setApiKeyInput(const QString &text);
    /// Whether a readable key is stored; a keychain failure counts as none.
    void load();
    QCoro::Task<void> saveApiKey();
    QCoro::Task<void> disconnect();

    static QString apiKeyKey() { return QStringLiteral("apiKey"); }

Q_SIGNALS:
    void changed();

private:
    /// Awaits a keychain change; on success the key is stored (or not) as `storedAfter` says and
    /// the tab hears of it, on failure nothing changes but the message.
    QCoro::Task<void> finish(QCoro::Task<void> work, bool storedAfter);

    ChannelInstanceID m_instanceID;
    ChannelSettingsPage::Send m_send;
    QString m_apiKeyInput;
    bool m_hasStoredApiKey = false;
    std::optional<QString> m_failure;
};

/// The settings page of the Maloja instance: the server's base URL (stored by the Channels tab
/// without trailing "/"), the API key, and automatic scrobbling ("autoPublish", on unless "false").
class MalojaSettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    MalojaSettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    MalojaSettingsModel *model() const { return m_model; }
    QLineEdit *baseURLField() const { return m_baseURL; }
    QLabel *baseURLError() const { return m_baseURLError; }
    QGroupBox *authorizationSection() const { return m_authorizationSection; }
    QWidget *keyEntry() const { return m_entry; }
    QLineEdit *apiKeyField() const { return m_apiKeyField; }
    AsyncButton *saveButton() const { return m_save; }
    QWidget *configured() const { return m_configured; }
    AsyncButton *disconnectButton() const { return m_disconnect; }
    QLabel *failureLabel() const { return m_failure; }
    QGroupBox *automaticSection() const { return m_automatic; }
    QCheckBox *autoPublishToggle() const { return m_autoPublish; }

    static QString title() { return QStringLiteral("Maloja"); }
    static QString baseURLHelp();
    static QString keyIntroduction();

protected:
    QString pageTitle(const ChannelInstance &instance) const override;
    QString enableText(const ChannelInstance &instance) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;
    void keychainChanged() override;

private:
    void commitBaseURL();
    void showCredentials();

    MalojaSettingsModel *m_model = nullptr;
    QLineEdit *m_baseURL = nullptr;
    QLabel *m_baseURLError = nullptr;
    QGroupBox *m_authorizationSection = nullptr;
    QWidget *m_entry = nullptr;
    QLineEdit *m_apiKeyField = nullptr;
    AsyncButton *m_save = nullptr;
    QWidget *m_configured = nullptr;
    AsyncButton *m_disconnect = nullptr;
    QLabel *m_failure = nullptr;
    QGroupBox *m_automatic = nullptr;
    QCheckBox *m_autoPublish = nullptr;
};

} // namespace tunestead
