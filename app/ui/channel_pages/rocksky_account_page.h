#pragma once

#include "app/channels/web_service/protocols/rocksky_wire_format.h"
#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/token_credentials_model.h"

#include <functional>

class QGroupBox;

namespace tunestead {

class TokenAuthorizationView;

/// What the Rocksky and custom Rocksky pages share: the "Authorization" section (the "API Key"
/// entry, or the connected account with its test and "Disconnect") over a `TokenCredentialsModel`,
/// and the "Automatic" section. The key is stored with the account and, when the server gives
/// one, its "did".
class RockskyAccountPage : public ChannelPageFrame
{
    Q_OBJECT

public:
    /// How a Rocksky server checks a key.
    using Check = std::function<QCoro::Task<RockskyValidatedUser>(QString key, CancellationToken token)>;

    RockskyAccountPage(ChannelInstance instance, Send send, ChannelPageEnvironment environment, QString hintMarkdown,
        QWidget *parent = nullptr);

    TokenCredentialsModel *account() const { return m_account; }
    TokenAuthorizationView *authorization() const { return m_authorization; }
    QGroupBox *authorizationSection() const { return m_authorizationSection; }
    QGroupBox *automaticSection() const { return m_automaticSection; }

    static QString didEntry() { return QStringLiteral("did"); }
    /// `check` as the token model stores its answer: the "did" beside the account when the server
    /// gives one; without one, an earlier account's "did" is removed (the track look-up reads it).
    static TokenCredentialsModel::Validate storingDID(Check check);

protected:
    /// Adds the account sections below the page's own; the page calls it in its constructor.
    void addAccountSections();
    /// How the page checks a key with its server, as it stands when a button is clicked.
    virtual Check validator() const = 0;
    /// Whether the page has a server to ask now.
    virtual bool hasServer() const { return true; }
    /// The Markdown above the key field.
    virtual QString entryPromptMarkdown(const ChannelInstance &instance) const = 0;
    /// Whether the authorization area shows at all (the instance is on).
    virtual bool showsAccount(const ChannelInstance &instance) const;

    void renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs) override;
    void pageAppeared() override;
    void keychainChanged() override;

private:
    void showAccount();

    TokenCredentialsModel *m_account = nullptr;
    TokenAuthorizationView *m_authorization = nullptr;
    QGroupBox *m_authorizationSection = nullptr;
    QGroupBox *m_automaticSection = nullptr;
};

} // namespace tunestead
