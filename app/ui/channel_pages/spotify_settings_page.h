#pragma once

#include "app/ui/channel_pages/channel_page_frame.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tunestead {

class AsyncButton;
class MarkdownView;
class SpotifySettingsModel;

/// The settings page of the Spotify channel, in three stages each shown once the one before is
/// done: switch the channel on; enter the client ID and secret of the user's own Spotify app,
/// checked with the service before they are kept; connect the account in the browser, then test,
/// disconnect or remove everything again.
class SpotifySettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    SpotifySettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    SpotifySettingsModel *model() const { return m_model; }
    QWidget *guide() const { return m_guide; }
    QGroupBox *credentialsSection() const { return m_credentials; }
    QGroupBox *accountSection() const { return m_account; }
    QGroupBox *incompleteSection() const { return m_incomplete; }
    QWidget *verifiedView() const { return m_verified; }
    QWidget *entryView() const { return m_entry; }
    QLineEdit *clientIDField() const { return m_clientID; }
    QLineEdit *clientSecretField() const { return m_clientSecret; }
    AsyncButton *verifyButton() const { return m_verify; }
    QLabel *verificationLabel() const { return m_verificationLabel; }
    AsyncButton *removeButton() const { return m_remove; }
    QLabel *removalError() const { return m_removalError; }
    QWidget *connectedView() const { return m_connected; }
    QLabel *accountValue() const { return m_accountValue; }
    AsyncButton *testButton() const { return m_test; }
    AsyncButton *disconnectButton() const { return m_disconnect; }
    QLabel *testError() const { return m_testError; }
    QWidget *waitingView() const { return m_waiting; }
    QPushButton *cancelButton() const { return m_cancel; }
    QWidget *signInView() const { return m_signIn; }
    QLabel *signInError() const { return m_signInError; }
    QPushButton *connectButton() const { return m_connect; }

    static QString title() { return QStringLiteral("Spotify"); }
    static QString hintText();
    static QString guideText();
    /// The user's profile on the Spotify web player; the ID is one path segment.
    static QUrl profileURL(const QString &userID);

protected:
    QString pageTitle(const ChannelInstance &) const override { return title(); }
    QString enableText(const ChannelInstance &) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;
    void keychainChanged() override;

private:
    void showState();

    SpotifySettingsModel *m_model = nullptr;
    QWidget *m_guide = nullptr;
    QGroupBox *m_credentials = nullptr;
    QGroupBox *m_account = nullptr;
    QGroupBox *m_incomplete = nullptr;
    QWidget *m_verified = nullptr;
    QWidget *m_entry = nullptr;
    QLineEdit *m_clientID = nullptr;
    QLineEdit *m_clientSecret = nullptr;
    AsyncButton *m_verify = nullptr;
    QLabel *m_verificationLabel = nullptr;
    AsyncButton *m_remove = nullptr;
    QLabel *m_removalError = nullptr;
    QWidget *m_connected = nullptr;
    QLabel *m_accountValue = nullptr;
    AsyncButton *m_test = nullptr;
    AsyncButton *m_disconnect = nullptr;
    QLabel *m_testError = nullptr;
    QWidget *m_waiting = nullptr;
    QPushButton *m_cancel = nullptr;
    QWidget *m_signIn = nullptr;
    QLabel *m_signInError = nullptr;
    QPushButton *m_connect = nullptr;
};

} // namespace tunestead
