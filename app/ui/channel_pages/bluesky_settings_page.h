#pragma once

#include "app/channels/bluesky/bluesky_auth_feature.h"
#include "app/ui/channel_pages/channel_page_frame.h"
#include "kit/state/store.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tunestead {

class AutoPostTemplateEditor;
class ConnectionTestModel;
class SignedInAccountView;

/// The settings page of the Bluesky instance: signs in with a handle and an app password through
/// a `BlueskyAuthFeature` store of its own (its keychain client bound to the page's instance),
/// tests the stored session, disconnects, and sets automatic posting with its template.
class BlueskySettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    using AuthStore = Store<BlueskyAuthFeature>;

    BlueskySettingsPage(
        ChannelInstance instance, Send send, ChannelPageEnvironment environment = {}, QWidget *parent = nullptr);
    ~BlueskySettingsPage() override;

    AuthStore *store() const { return m_store; }
    ConnectionTestModel *connectionTest() const { return m_test; }
    QLabel *signInError() const { return m_signInError; }
    QLineEdit *handleField() const { return m_handle; }
    QLineEdit *appPasswordField() const { return m_appPassword; }
    QPushButton *connectButton() const { return m_connect; }
    QWidget *signInForm() const { return m_form; }
    QWidget *connectingRow() const { return m_connecting; }
    SignedInAccountView *account() const { return m_account; }
    QGroupBox *automaticSection() const { return m_automatic; }
    QCheckBox *autoPostToggle() const { return m_autoPost; }
    AutoPostTemplateEditor *templateEditor() const { return m_template; }

    static QString title() { return QStringLiteral("Bluesky"); }
    static QString hintText();
    static QString templateHint();
    /// Both fields hold more than white space and no sign-in runs: "Connect" and Return act.
    static bool canConnect(const BlueskyAuthFeature::State &state);
    /// The app-password page of the Bluesky web site.
    static QUrl appPasswordsURL();

protected:
    QString pageTitle(const ChannelInstance &instance) const override;
    QString enableText(const ChannelInstance &instance) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;
    void keychainChanged() override;

private:
    void showAuth();
    void submit();

    Settings *m_settings = nullptr;
    ChannelInstance m_shown;
    AuthStore *m_store = nullptr;
    ConnectionTestModel *m_test = nullptr;
    QWidget *m_form = nullptr;
    QLabel *m_signInError = nullptr;
    QLineEdit *m_handle = nullptr;
    QLineEdit *m_appPassword = nullptr;
    QPushButton *m_connect = nullptr;
    QWidget *m_connecting = nullptr;
    SignedInAccountView *m_account = nullptr;
    QGroupBox *m_automatic = nullptr;
    QCheckBox *m_autoPost = nullptr;
    AutoPostTemplateEditor *m_template = nullptr;
};

} // namespace tunestead
