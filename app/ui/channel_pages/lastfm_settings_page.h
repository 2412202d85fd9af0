#pragma once

#include "app/channels/lastfm/lastfm_auth_feature.h"
#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/channel_validation_state.h"
#include "kit/state/store.h"

#include <QObject>
#include <QUrl>

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;

namespace tunestead {

class AsyncButton;
class MarkdownView;

/// The Last.fm page without widgets: the browser authorization of `LastFMAuthFeature` in a store
/// whose keychain client works on this instance's keychain, and the page's own connection test
/// of the stored session.
class LastFMPageModel : public QObject
{
    Q_OBJECT

public:
    using AuthStore = Store<LastFMAuthFeature>;

    explicit LastFMPageModel(ChannelInstanceID instanceID, QObject *parent = nullptr);

    AuthStore &store() const { return *m_store; }
    const TestConnectionState &testState() const { return m_testState; }

    /// The store's starting check of the stored account.
    void appear();
    /// Reads the stored session key and has Last.fm confirm it, taking at least the
    /// connection-test minimum unless no key is stored.
    QCoro::Task<void> testConnection();
    /// Removes the account and forgets an earlier test.
    void disconnect();

    static QString noSessionKey() { return QStringLiteral("No session key found"); }
    static QString couldNotValidate() { return QStringLiteral("Could not validate session"); }

Q_SIGNALS:
    void changed();

private:
    void setTestState(TestConnectionState state);

    ChannelInstanceID m_instanceID;
    AuthStore *m_store = nullptr;
    TestConnectionState m_testState;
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

protected:
    QString pageTitle(const ChannelInstance &instance) const override;
    QString enableText(const ChannelInstance &instance) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;

private:
    void renderStatus();

    LastFMPageModel *m_model = nullptr;
    QString m_website;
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
