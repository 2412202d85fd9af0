#pragma once

#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/token_credentials_model.h"

class QGroupBox;

namespace tunestead {

class TokenAuthorizationView;

/// The settings page of the ListenBrainz instance: stores a user token once ListenBrainz has
/// accepted it, shows the connected account with a link to its profile, tests the stored token,
/// disconnects, and switches automatic scrobbling ("autoPublish", on unless "false").
class ListenBrainzSettingsPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    ListenBrainzSettingsPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment = {},
        QWidget *parent = nullptr);

    TokenCredentialsModel *model() const { return m_model; }
    TokenAuthorizationView *authorization() const { return m_authorization; }
    QGroupBox *automaticSection() const { return m_automatic; }
    QCheckBox *autoPublishToggle() const { return m_autoPublish; }

    static QString title() { return QStringLiteral("ListenBrainz"); }
    static QString hintText();
    static QString introduction();
    /// The public profile of the account on the ListenBrainz web site.
    static QUrl profileURL(const QString &username);
    /// ListenBrainz's check of a token through the `listenBrainzClient` dependency in force.
    static TokenCredentialsModel::Validate validation();

protected:
    QString pageTitle(const ChannelInstance &instance) const override;
    QString enableText(const ChannelInstance &instance) const override;
    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;
    void keychainChanged() override;

private:
    void showConnection();

    TokenCredentialsModel *m_model = nullptr;
    QGroupBox *m_authorizationSection = nullptr;
    TokenAuthorizationView *m_authorization = nullptr;
    QGroupBox *m_automatic = nullptr;
    QCheckBox *m_autoPublish = nullptr;
};

} // namespace tunestead
