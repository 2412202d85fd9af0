/*
 * Builds the settings page of one ListenBrainz-compatible server from a name, an address, a token
 * entry and a scrobbling toggle. Edits to the two text fields leave as actions through send, after
 * trimming and a comparison with the stored value, and renderPage redraws messages and texts from
 * the instance it is given. Token checks run through TokenCredentialsModel with a callback that
 * the constructor supplies. Which sections are visible depends on the stored name, the stored
 * address and the stored username, and showConnection alone decides it.
 */
#include "app/ui/channel_pages/lb_compatible_settings_page.h"

#include "app/channels/lb_compatible/lb_compatible1_client.h"
#include "app/ui/channel_pages/field_text.h"
#include "app/ui/channel_pages/page_widgets.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "app/ui/label_text.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tunestead {

namespace {

const QString kBaseURL = QStringLiteral("baseURL");

// The parameters are taken by value because this is a coroutine: it can suspend at the co_await,
// and references to the caller's temporaries would dangle when it resumes. A failure thrown by
// validateToken passes through to whoever awaits this task.
QCoro::Task<ValidatedToken> validateAt(
    LBCompatible1Client client, QString baseURL, QString token, CancellationToken cancellation)
{
    QString username = co_await client.validateToken(baseURL, token, cancellation);
    co_return ValidatedToken { .username = username, .extraEntries = {}, .staleEntries = {} };
}

QString storedBaseURL(const ChannelInstance &instance)
{
    return instance.config.value(kBaseURL);
}

} // namespace

QString LBCompatibleSettingsPage::channelName(const ChannelInstance &instance)
{
    if (instance.isEnabled && isPresent(instance.displayName))
        return instance.displayName;
    return QStringLiteral("ListenBrainz-compatible");
}

QString LBCompatibleSettingsPage::hintText()
{
    return QStringLiteral(
               "Scrobble your recognized tracks to a ListenBrainz-compatible service (e.g., Koito, multi-scrobbler). ")
        + learnMoreLink(QStringLiteral("channel-listenbrainz-compatible"), QStringLiteral("ListenBrainz-compatible"));
}

QString LBCompatibleSettingsPage::baseURLHelp()
{
    return QStringLiteral("Enter the full URL where the ListenBrainz-compatible API is hosted. The app will append "
                          "endpoints like `/1/submit-listens` to this URL. Examples:\n\n"
                          "- https://api.listenbrainz.org\n"
                          "- https://music.example.com/apis/listenbrainz");
}

LBCompatibleSettingsPage::LBCompatibleSettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(instance, send, environment, hintText(), parent)
{
    // The base class was given send before this body runs, so it can be moved from here. Later
    // code in the constructor must not use the parameter again.
    m_model = new TokenCredentialsModel(instance.instanceID, std::move(send), this);

    m_server = addSection(QStringLiteral("Server"));
    QVBoxLayout *server = sectionLayout(m_server);
    const QStringList labels { QStringLiteral("Display Name"), QStringLiteral("API Base URL") };
    const PageWidgets::ServerField name = PageWidgets::addServerField(
        server, m_server, labels[0], labels, QStringLiteral("displayName"), QStringLiteral("displayName"));
    m_displayName = name.field;
    m_displayNameError = name.error;
    const PageWidgets::ServerField address = PageWidgets::addServerField(
        server, m_server, labels[1], labels, QStringLiteral("baseURL"), QStringLiteral("baseURL"));
    m_baseURL = address.field;
    m_baseURLError = address.error;
    auto *help = new QLabel(m_server);
    help->setObjectName(QStringLiteral("baseURLHelp"));
    help->setWordWrap(true);
    help->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = help->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    help->setFont(caption);
    label_text::setMarkdownKeepingAddresses(help, baseURLHelp());
    server->addWidget(help);

    // textChanged also fires for setText, so names set from code are cut as well. Setting the cut
    // text calls this handler again: 40 characters become 30, the second call finds nothing left
    // to cut, and the comparison ends the recursion.
    connect(m_displayName, &QLineEdit::textChanged, this, [this](const QString &text) {
        const QString limited = firstCharacters(text, displayNameLimit);
        if (limited != text)
            m_displayName->setText(limited);
    });
    // Return and loss of focus can both end an edit, so a commit may run again for the same text.
    // The comparisons with the stored values in the commit methods drop repeats of what the tab
    // has already taken.
    connect(m_displayName, &QLineEdit::editingFinished, this, &LBCompatibleSettingsPage::commitDisplayName);
    connect(m_baseURL, &QLineEdit::editingFinished, this, &LBCompatibleSettingsPage::commitBaseURL);

    // The shown instance's own server, as the tab holds it when the button is clicked.
    const QPointer<LBCompatibleSettingsPage> page(this);
    TokenCredentialsModel::Validate validate = [page](QString token, CancellationToken cancellation) {
        const QString baseURL = page ? withoutTrailingSlashes(storedBaseURL(page->instance())) : QString();
        return validateAt(dependency<LBCompatible1Client>(), baseURL, std::move(token), std::move(cancellation));
    };
    m_authorizationSection = addSection(QStringLiteral("Authorization"));
    m_authorization = new TokenAuthorizationView(m_model, validate, m_authorizationSection);
    // The introduction names the server as the user typed it: never read as markup.
    m_authorization->introduction()->setTextFormat(Qt::PlainText);
    sectionLayout(m_authorizationSection)->addWidget(m_authorization);
    m_automatic = addSection(QStringLiteral("Automatic"));
    m_autoPublish = addOptionToggle(m_automatic, QStringLiteral("Automatically scrobble new tracks"),
        QStringLiteral("autoPublish"), BooleanOptionRule::onUnlessFalse);
    // The username can change without a new instance arriving, as after a disconnect, so
    // renderPage alone would leave the toggle's visibility out of date.
    connect(m_model, &TokenCredentialsModel::changed, this, &LBCompatibleSettingsPage::showConnection);
}

QString LBCompatibleSettingsPage::pageTitle(const ChannelInstance &instance) const
{
    return channelName(instance);
}

QString LBCompatibleSettingsPage::enableText(const ChannelInstance &instance) const
{
    return QStringLiteral("Enable ") + channelName(instance) + QStringLiteral(" scrobbling");
}

// Leaves the text of both fields alone; pageAppeared fills them. A draft that the tab refused
// therefore stays in its field while the error shows below it.
void LBCompatibleSettingsPage::renderPage(const ChannelInstance &instance, const ChannelPageInputs &inputs)
{
    showMessage(m_displayNameError, inputs.displayNameError);
    // Publishing sends nothing to an instance without its address: the page says so.
    std::optional<QString> addressMessage = inputs.baseURLError;
    // A refusal from the tab takes precedence; the notice about the missing address only fills an
    // otherwise empty place.
    if (!addressMessage && !isPresent(storedBaseURL(instance)))
        addressMessage = QStringLiteral("No server address yet: nothing is scrobbled to this server until it has one.");
    showMessage(m_baseURLError, addressMessage);
    // Drawn under the field, and said with it.
    m_baseURL->setAccessibleDescription(addressMessage.value_or(QString()));
    m_authorization->setIntroduction(
        QStringLiteral("Enter your user token to connect to ") + channelName(instance) + u'.');
    showConnection();
}

// Filling the fields sends nothing, because setText does not emit editingFinished, which is what
// triggers the commits.
void LBCompatibleSettingsPage::pageAppeared()
{
    m_displayName->setText(instance().displayName);
    m_baseURL->setText(storedBaseURL(instance()));
    m_model->loadStoredUsername();
}

// Only the username is read again. Refilling the fields here would wipe out a name or address
// being typed.
void LBCompatibleSettingsPage::keychainChanged()
{
    m_model->loadStoredUsername();
}

void LBCompatibleSettingsPage::commitDisplayName()
{
    const QString name = trimmedSpacesAndTabs(m_displayName->text());
    // A blank name is never sent: the field goes back to the stored name.
    if (!isPresent(name)) {
        m_displayName->setText(instance().displayName);
        return;
    }
    if (name == instance().displayName)
        return;
    // Only the action carries the trimmed name; the field keeps what was typed.
    send(ChannelsTabFeature::UpdateDisplayName { name });
}

void LBCompatibleSettingsPage::commitBaseURL()
{
    // Stored without a trailing "/", so the endpoints appended to it never start with "//".
    const QString address = withoutTrailingSlashes(trimmedSpacesAndTabs(m_baseURL->text()));
    // Unlike the name, the address is rewritten in the field to the form that is sent. The
    // comparison avoids a needless setText, which would move the cursor to the end.
    if (m_baseURL->text() != address)
        m_baseURL->setText(address);
    // An emptied field is a real change here, so clearing a stored address sends an empty one.
    if (address == storedBaseURL(instance()))
        return;
    send(ChannelsTabFeature::UpdateBaseURL { address });
}

void LBCompatibleSettingsPage::showConnection()
{
    // Reads the stored values, not the fields, so a draft neither shows nor hides a section. With
    // name and address but no username, the token section is visible and the toggle is not.
    const bool configured = isPresent(instance().displayName) && isPresent(storedBaseURL(instance()));
    m_authorizationSection->setVisible(configured);
    m_automatic->setVisible(configured && m_model->storedUsername().has_value());
}

} // namespace tunestead

#include "moc_lb_compatible_settings_page.cpp"
