#pragma once

#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/token_credentials_model.h"

class QGroupBox;
class QLineEdit;

namespace tunestead {

class TokenAuthorizationView;

/// The settings page of one ListenBrainz-compatible server: its name and API base URL (checked
/// and stored by the Channels tab, whose refusals show under the fields), a user token that the
/// server accepted, a connection test, disconnect and automatic scrobbling. Tokens are checked
/// against the shown instance's own server, never another instance's.
class LBCompatibleSettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    LBCompatibleSettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    TokenCredentialsModel *model() const { return m_model; }
    TokenAuthorizationView *authorization() const { return m_authorization; }
    QGroupBox *serverSection() const { return m_server; }
    QGroupBox *authorizationSection() const { return m_authorizationSection; }
    QGroupBox *automaticSection() const { return m_automatic; }
    QLineEdit *displayNameField() const { return m_displayName; }
    QLineEdit *baseURLField() const { return m_baseURL; }
    QLabel *displayNameError() const { return m_displayNameError; }
    QLabel *baseURLError() const { return m_baseURLError; }
    QCheckBox *autoPublishToggle() const { return m_autoPublish; }

    /// The name on the page: the display name while the instance is on and the name is not
    /// blank, "ListenBrainz-compatible" otherwise.
    static QString channelName(const ChannelInstance &instance);
    static QString hintText();
    static QString baseURLHelp();
    static constexpr int displayNameLimit = 30;

protected:
    QString pageTitle(const ChannelInstance &instance) const override;
    QString enableText(const ChannelInstance &instance) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;
    void keychainChanged() override;

private:
    void commitDisplayName();
    void commitBaseURL();
    void showConnection();

    TokenCredentialsModel *m_model = nullptr;
    QGroupBox *m_server = nullptr;
    QLineEdit *m_displayName = nullptr;
    QLabel *m_displayNameError = nullptr;
    QLineEdit *m_baseURL = nullptr;
    QLabel *m_baseURLError = nullptr;
    QGroupBox *m_authorizationSection = nullptr;
    TokenAuthorizationView *m_authorization = nullptr;
    QGroupBox *m_automatic = nullptr;
    QCheckBox *m_autoPublish = nullptr;
};

} // namespace tunestead
