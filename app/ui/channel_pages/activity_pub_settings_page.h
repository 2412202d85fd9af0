#pragma once

#include "app/channels/activitypub/activity_pub_auth_feature.h"
#include "app/ui/channel_pages/channel_page_frame.h"
#include "kit/state/store.h"

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tunestead {

class ActivityPubSignInSession;
class AutoPostTemplateEditor;
class ConnectionTestModel;
class SignedInAccountView;

/// The settings page of the Mastodon-compatible instance: connects an account through the
/// browser with the instance's `ActivityPubSignInSession` (an `ActivityPubAuthFeature` store whose
/// keychain client is bound to the instance), tests the stored token, disconnects, and sets
/// automatic posting with its template and the default visibility. The sign-in's callbacks reach
/// the store through the session's route, only those of the sign-in it opened; a sign-in in
/// progress goes on when the page goes, and a later page of the instance shows it.
class ActivityPubSettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    using AuthStore = Store<ActivityPubAuthFeature>;

    ActivityPubSettingsPage(
        ChannelInstance instance, Send send, ChannelPageEnvironment environment = {}, QWidget *parent = nullptr);
    ~ActivityPubSettingsPage() override;

    AuthStore *store() const { return m_store; }
    ConnectionTestModel *connectionTest() const { return m_test; }
    QWidget *serverForm() const { return m_form; }
    QLabel *signInError() const { return m_signInError; }
    QLineEdit *serverField() const { return m_server; }
    QPushButton *connectButton() const { return m_connect; }
    QGroupBox *authorizationSection() const { return m_authorization; }
    QLabel *authorizationText() const { return m_authorizationText; }
    QPushButton *cancelButton() const { return m_cancel; }
    SignedInAccountView *account() const { return m_account; }
    QGroupBox *automaticSection() const { return m_automatic; }
    QCheckBox *autoPostToggle() const { return m_autoPost; }
    AutoPostTemplateEditor *templateEditor() const { return m_template; }
    QComboBox *visibilityMenu() const { return m_visibility; }

    static QString title() { return QStringLiteral("Mastodon / ActivityPub"); }
    static QString hintText();
    static QString templateHint();
    /// "https://" + host + "/@" + user for "@user@host"; invalid for any other shape.
    static QUrl profileURL(const QString &handle);
    static QString visibilityKey() { return QStringLiteral("visibility"); }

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
    std::shared_ptr<ActivityPubSignInSession> m_session;
    AuthStore *m_store = nullptr;
    ConnectionTestModel *m_test = nullptr;
    QGroupBox *m_connection = nullptr;
    QWidget *m_form = nullptr;
    QLabel *m_signInError = nullptr;
    QLineEdit *m_server = nullptr;
    QPushButton *m_connect = nullptr;
    SignedInAccountView *m_account = nullptr;
    QGroupBox *m_authorization = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_authorizationText = nullptr;
    QPushButton *m_cancel = nullptr;
    QGroupBox *m_automatic = nullptr;
    QCheckBox *m_autoPost = nullptr;
    AutoPostTemplateEditor *m_template = nullptr;
    QComboBox *m_visibility = nullptr;
};

} // namespace tunestead
