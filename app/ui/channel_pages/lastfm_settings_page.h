#pragma once

#include "app/channels/lastfm/lastfm_auth_feature.h"
#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/channel_validation_state.h"
#include "kit/state/store.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tunestead {

class AsyncButton;
class MarkdownView;
class Settings;

/// The Last.fm page without widgets: the browser authorization of `LastFMAuthFeature` in a store
/// whose keychain client works on this instance's keychain, and the page's own connection test
/// of the stored session. In a build without a Last.fm API account, also the user's own API key
/// and shared secret (`LastFMAPIAccount`), kept in the Last.fm keychain.
class LastFMPageModel : public QObject
{
    Q_OBJECT

public:
    using AuthStore = Store<LastFMAuthFeature>;

    /// `settings` tells whether the build carries an API account.
    LastFMPageModel(ChannelInstanceID instanceID, const Settings &settings, QObject *parent = nullptr);

    AuthStore &store() const { return *m_store; }
    const TestConnectionState &testState() const { return m_testState; }

    /// The build carries no API account, so the page asks for the user's own.
    bool asksForAPIAccount() const { return !m_hasBuiltInAccount; }
    /// Calls can be signed: with the build's account or the user's own, stored.
    bool hasAPIAccount() const { return m_hasBuiltInAccount || m_hasStoredAccount; }
    /// Why the last save or removal of the user's account failed; cleared by the next one.
    const std::optional<QString> &apiAccountFailure() const { return m_apiAccountFailure; }
    /// Reads whether the user's own account is stored.
    void loadAPIAccount();
    /// Stores the user's API key and shared secret, trimmed; a write the keychain refuses
    /// leaves nothing half stored and says why.
    QCoro::Task<void> saveAPIAccount(QString apiKey, QString sharedSecret);
    /// Deletes the user's API key and shared secret.
    QCoro::Task<void> removeAPIAccount();

    /// The store's starting check of the stored account.
    void appear();
    /// Reads the stored session key and has Last.fm confirm it, taking at least the
    /// connection-test minimum unless no key is stored.
    QCoro::Task<void> testConnection();
    /// Removes the account and forgets an earlier test.
    void disconnect();

    static QString noSessionKey() { return QStringLiteral("No session key found"); }
    static QString couldNotValidate() { return QStringLiteral("Could not validate session"); }
    /// Where Last.fm hands out API accounts.
    static QString apiAccountPage() { return QStringLiteral("https://www.last.fm/api/account/create"); }

Q_SIGNALS:
    void changed();

private:
    void setTestState(TestConnectionState state);
    /// Reads the stored account again after `work` and tells the views that show channel state.
    QCoro::Task<void> changeAPIAccount(QCoro::Task<void> work);

    ChannelInstanceID m_instanceID;
    AuthStore *m_store = nullptr;
    TestConnectionState m_testState;
    bool m_hasBuiltInAccount = false;
    bool m_hasStoredAccount = false;
    std::optional<QString> m_apiAccountFailure;
};

/// The settings page of the Last.fm instance: scrobbling on or off, connecting an account through
/// the browser, its connection test and disconnecting, automatic scrobbling, and why scrobbles
/// cannot be deleted from here.
class LastFMSettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    LastFMSettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    LastFMPageModel *model() const { return m_model; }
    QGroupBox *apiAccountSection() const { return m_apiAccount; }
    QWidget *apiAccountEntry() const { return m_apiEntry; }
    QLineEdit *apiKeyField() const { return m_apiKey; }
    QLineEdit *sharedSecretField() const { return m_sharedSecret; }
    AsyncButton *saveAPIAccountButton() const { return m_saveAPIAccount; }
    QWidget *apiAccountStored() const { return m_apiStored; }
    AsyncButton *removeAPIAccountButton() const { return m_removeAPIAccount; }
    QLabel *apiAccountFailure() const { return m_apiFailure; }
    QGroupBox *signInSection() const { return m_signIn; }
    QGroupBox *waitingSection() const { return m_waiting; }
    QWidget *progressRow() const { return m_progress; }
    QLabel *progressLabel() const { return m_progressLabel; }
    QGroupBox *accountSection() const { return m_account; }
    QGroupBox *automaticSection() const { return m_automatic; }
    QGroupBox *importantSection() const { return m_important; }
    QLabel *authFailure() const { return m_authFailure; }
    QLabel *consent() const { return m_consent; }
    QPushButton *connectButton() const { return m_connect; }
    QPushButton *completeButton() const { return m_complete; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *accountName() const { return m_accountName; }
    AsyncButton *testButton() const { return m_test; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QLabel *testFailure() const { return m_testFailure; }
    MarkdownView *importantNote() const { return m_note; }

    static QString title() { return QStringLiteral("Last.fm"); }
    static QString enableLabel() { return QStringLiteral("Enable Last.fm scrobbling"); }
    static QString hintMarkdown();
    static QString consentText();
    static QString waitingText()
    {
        return QStringLiteral("Finish authorization in your browser, then click \"Complete Authorization\" below.");
    }
    static QString connecting() { return QStringLiteral("Connecting\u2026"); }
    static QString completing() { return QStringLiteral("Completing authorization\u2026"); }
    /// The site's "/user/<name>" page, as text.
    static QString profileAddress(const QString &website, const QString &username);
    static QString importantMarkdown(const QString &profileAddress);
    static QString apiAccountMarkdown();

protected:
    QString pageTitle(const ChannelInstance &instance) const override;
    QString enableText(const ChannelInstance &instance) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;
    void keychainChanged() override;

private:
    void renderStatus();

    LastFMPageModel *m_model = nullptr;
    QString m_website;
    QGroupBox *m_apiAccount = nullptr;
    QWidget *m_apiEntry = nullptr;
    QLineEdit *m_apiKey = nullptr;
    QLineEdit *m_sharedSecret = nullptr;
    AsyncButton *m_saveAPIAccount = nullptr;
    QWidget *m_apiStored = nullptr;
    AsyncButton *m_removeAPIAccount = nullptr;
    QLabel *m_apiFailure = nullptr;
    QGroupBox *m_signIn = nullptr;
    QLabel *m_authFailure = nullptr;
    QLabel *m_consent = nullptr;
    QPushButton *m_connect = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_progressLabel = nullptr;
    QGroupBox *m_waiting = nullptr;
    QPushButton *m_complete = nullptr;
    QPushButton *m_cancel = nullptr;
    QGroupBox *m_account = nullptr;
    QLabel *m_accountName = nullptr;
    AsyncButton *m_test = nullptr;
    QPushButton *m_disconnect = nullptr;
    QLabel *m_testFailure = nullptr;
    QGroupBox *m_automatic = nullptr;
    QGroupBox *m_important = nullptr;
    MarkdownView *m_note = nullptr;
};

} // namespace tunestead
