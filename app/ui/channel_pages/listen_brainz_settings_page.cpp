/*
 * Builds the ListenBrainz settings page from two sections, one where a user token is entered,
 * tested or removed and one that holds the automatic scrobbling switch. The token model keeps the
 * credentials state, and the authorization view works on it with a validation callback that turns
 * a token into a username through the ListenBrainz client. When the model reports a change, the
 * page looks at the stored username again and shows the second section just while there is one.
 * Links to the web site are built from an address read from the settings.
 */
#include "app/ui/channel_pages/listen_brainz_settings_page.h"

#include "app/channels/listenbrainz/listen_brainz_client.h"
#include "app/channels/listenbrainz/listen_brainz_hosts.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

namespace tunestead {

namespace {

// A free coroutine with parameters by value, so that the client and the token live in the
// coroutine frame across the suspension. A lambda coroutine would depend on its closure object
// staying alive.
QCoro::Task<ValidatedToken> validateWith(ListenBrainzClient client, QString token, CancellationToken cancellation)
{
    QString username = co_await client.validateToken(token, cancellation);
    co_return ValidatedToken { .username = username, .extraEntries = {}, .staleEntries = {} };
}

QString siteAddress()
{
    QString site = Settings::standard().value(ListenBrainzHosts::siteURL());
    while (site.endsWith(u'/'))
        site.chop(1);
    return site;
}

} // namespace

QString ListenBrainzSettingsPage::hintText()
{
    return QStringLiteral("Scrobble your recognized tracks to your ListenBrainz profile. ")
        + learnMoreLink(QStringLiteral("channel-listenbrainz"), QStringLiteral("ListenBrainz"));
}

QString ListenBrainzSettingsPage::introduction()
{
    return QStringLiteral("Enter your ListenBrainz user token below. You can find it on your [ListenBrainz settings page](")
        + siteAddress() + QStringLiteral("/settings/).");
}

QUrl ListenBrainzSettingsPage::profileURL(const QString &username)
{
    // The name is one path segment, whatever characters it holds.
    return QUrl(siteAddress() + QStringLiteral("/user/") + QString::fromLatin1(QUrl::toPercentEncoding(username)),
        QUrl::StrictMode);
}

TokenCredentialsModel::Validate ListenBrainzSettingsPage::validation()
{
    return [](QString token, CancellationToken cancellation) {
        // The client is looked up when a token is checked, not when the page is built.
        return validateWith(dependency<ListenBrainzClient>(), std::move(token), std::move(cancellation));
    };
}

ListenBrainzSettingsPage::ListenBrainzSettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(instance, send, environment, hintText(), parent)
{
    // The base class was already initialised from `send` before this body runs, so it can be moved
    // from here.
    m_model = new TokenCredentialsModel(instance.instanceID, std::move(send), this);
    m_authorizationSection = addSection(QStringLiteral("Authorization"));
    m_authorization = new TokenAuthorizationView(m_model, validation(), m_authorizationSection);
    m_authorization->setIntroduction(introduction());
    m_authorization->setAccountText([](const QString &username) -> QString {
        const QUrl url = profileURL(username);
        // A site address that strict parsing refuses gives the bare name instead of a dead link.
        // The name is escaped either way, as it ends up in rich text.
        if (!url.isValid())
            return username.toHtmlEscaped();
        return QStringLiteral("<a href=\"") + url.toString(QUrl::FullyEncoded).toHtmlEscaped() + QStringLiteral("\">")
            + username.toHtmlEscaped() + QStringLiteral("</a>");
    });
    sectionLayout(m_authorizationSection)->addWidget(m_authorization);
    m_automatic = addSection(QStringLiteral("Automatic"));
    m_autoPublish = addOptionToggle(m_automatic, QStringLiteral("Automatically scrobble new tracks"),
        QStringLiteral("autoPublish"), BooleanOptionRule::onUnlessFalse);
    connect(m_model, &TokenCredentialsModel::changed, this, &ListenBrainzSettingsPage::showConnection);
    // The connection above reports later changes only, so the first visibility is set by hand.
    showConnection();
}

QString ListenBrainzSettingsPage::pageTitle(const ChannelInstance &) const
{
    return title();
}

QString ListenBrainzSettingsPage::enableText(const ChannelInstance &) const
{
    return QStringLiteral("Enable ListenBrainz scrobbling");
}

void ListenBrainzSettingsPage::renderPage(const ChannelInstance &, const ChannelPageInputs &)
{
    showConnection();
}

void ListenBrainzSettingsPage::pageAppeared()
{
    m_model->loadStoredUsername();
}

void ListenBrainzSettingsPage::keychainChanged()
{
    m_model->loadStoredUsername();
}

void ListenBrainzSettingsPage::showConnection()
{
    m_automatic->setVisible(m_model->storedUsername().has_value());
}

} // namespace tunestead

#include "moc_listen_brainz_settings_page.cpp"
