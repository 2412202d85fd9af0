/*
 * Lets the user enter a Maloja server address and an API key, the key going to the keychain and
 * the address out as an action. The model holds the typed key, the stored flag and the last
 * failure, and emits changed(), on which the page redraws itself in showCredentials(). Typed text
 * flows from the key field into the model, and the buttons start coroutines there whose outcome
 * comes back through that signal. An address counts once instance().config carries it, so the
 * sections that depend on it wait for the config, not for the field.
 */
#include "app/ui/channel_pages/maloja_settings_page.h"

#include "app/channels/channel_keychain.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_validation_state.h"
#include "app/ui/channel_pages/field_text.h"
#include "app/ui/channel_pages/keyring_notice.h"
#include "app/ui/channel_pages/page_credentials.h"
#include "app/ui/channel_pages/page_widgets.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "app/ui/label_text.h"
#include "basics/string_extensions/string_extensions.h"
#include "basics/view_extensions/view_extensions.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

namespace {

const QString kMalojaBaseURL = QStringLiteral("baseURL");

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

} // namespace

// Does not read the keychain: the stored flag stays false until load() runs, which the page does
// when it appears.
MalojaSettingsModel::MalojaSettingsModel(ChannelInstanceID instanceID, ChannelSettingsPage::Send send, QObject *parent)
    : QObject(parent)
    , m_instanceID(std::move(instanceID))
    , m_send(std::move(send))
{
}

bool MalojaSettingsModel::canSave() const
{
    return isPresent(m_apiKeyInput);
}

void MalojaSettingsModel::setApiKeyInput(const QString &text)
{
    if (text == m_apiKeyInput)
        return;
    m_apiKeyInput = text;
    Q_EMIT changed();
}

void MalojaSettingsModel::load()
{
    // Touches neither the typed key nor the failure message, so a reload keeps both.
    m_hasStoredApiKey = ChannelKeychain(m_instanceID).string(apiKeyKey()).has_value();
    Q_EMIT changed();
}

QCoro::Task<void> MalojaSettingsModel::saveApiKey()
{
    // The trimmed copy is stored while m_apiKeyInput keeps the raw text: " the-key\t" is written
    // as "the-key".
    const QString key = trimmedSpacesAndTabs(m_apiKeyInput);
    if (!isPresent(key))
        co_return;
    const QList<PageCredentials::Entry> entries { { apiKeyKey(), key } };
    // A refused write keeps the key in the field, and the page says why it is not stored.
    QCoro::Task<void> storing = PageCredentials::store(ChannelKeychain(m_instanceID), entries);
    QCoro::Task<void> finishing = finish(std::move(storing), true);
    co_await std::move(finishing);
}

QCoro::Task<void> MalojaSettingsModel::disconnect()
{
    // A refused removal leaves the key stored and used: the page keeps showing it.
    QCoro::Task<void> removing = PageCredentials::removeAll(ChannelKeychain(m_instanceID));
    QCoro::Task<void> finishing = finish(std::move(removing), false);
    co_await std::move(finishing);
}

QCoro::Task<void> MalojaSettingsModel::finish(QCoro::Task<void> work, bool storedAfter)
{
    // The keychain work can outlast the page that owns this model. The guard turns null when the
    // model is destroyed, so members may be used after the co_await only once it has been checked.
    const QPointer<MalojaSettingsModel> guard(this);
    QCoro::Task<std::optional<QString>> attempt = describedFailure(std::move(work));
    const std::optional<QString> failure = co_await std::move(attempt);
    if (!guard)
        co_return;
    m_failure = failure;
    if (!failure) {
        m_hasStoredApiKey = storedAfter;
        if (storedAfter)
            m_apiKeyInput.clear();
    }
    // Emitted on failure too, since that is how the message reaches the page. The action goes out
    // last, after the flag is updated and the page redrawn, and it follows a removal as well as a
    // save.
    Q_EMIT changed();
    if (!failure)
        m_send(ChannelsTabFeature::AuthCompleted {});
}

QString MalojaSettingsPage::baseURLHelp()
{
    return QStringLiteral("Enter the base URL of your Maloja instance. Do not include the API path \u2014 the app will "
                          "append `/apis/mlj_1/newscrobble` automatically.");
}

QString MalojaSettingsPage::keyIntroduction()
{
    return QStringLiteral("Enter the API key for your Maloja instance. You can find or create API keys in Maloja's "
                          "settings under \"API keys\".");
}

MalojaSettingsPage::MalojaSettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(instance, send, environment,
        QStringLiteral("Scrobble your recognized tracks to a self-hosted Maloja instance."), parent)
{
    // The base class has been initialised with send by now; it is moved from here, so later lines
    // of the constructor must not call the parameter.
    m_model = new MalojaSettingsModel(instance.instanceID, std::move(send), this);

    QGroupBox *server = addSection(QStringLiteral("Server"));
    QVBoxLayout *serverLayout = sectionLayout(server);
    auto *label = new QLabel(QStringLiteral("Base URL"), server);
    m_baseURL = new QLineEdit(server);
    m_baseURL->setObjectName(QStringLiteral("baseURL"));
    m_baseURL->setAccessibleName(QStringLiteral("Base URL"));
    label_text::setExample(m_baseURL, QStringLiteral("https://maloja.example.com"));
    label->setBuddy(m_baseURL);
    serverLayout->addWidget(PageWidgets::captionedField(label, m_baseURL, server));
    QLabel *help = caption(baseURLHelp(), server);
    // Without Markdown the backticks in the help text would show as literal characters.
    help->setTextFormat(Qt::MarkdownText);
    label_text::setText(help, baseURLHelp());
    help->setForegroundRole(QPalette::PlaceholderText);
    serverLayout->addWidget(help);
    m_baseURLError = makeErrorLabel(server, QStringLiteral("baseURLError"));
    m_baseURLError->setFont(help->font());
    serverLayout->addWidget(m_baseURLError);
    // editingFinished comes on Return and again on loss of focus; commitBaseURL() drops the repeat
    // if the config already holds the address.
    connect(m_baseURL, &QLineEdit::editingFinished, this, &MalojaSettingsPage::commitBaseURL);

    m_authorizationSection = addSection(QStringLiteral("Authorization"));
    QVBoxLayout *authorization = sectionLayout(m_authorizationSection);
    // Shares the section with m_configured below; showCredentials() shows one and hides the other.
    m_entry = new QWidget(m_authorizationSection);
    auto *entry = new QVBoxLayout(m_entry);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(12);
    auto *introduction = new QLabel(keyIntroduction(), m_entry);
    introduction->setWordWrap(true);
    entry->addWidget(introduction);
    entry->addWidget(new KeyringNotice(m_entry));
    m_apiKeyField = new QLineEdit(m_entry);
    m_apiKeyField->setObjectName(QStringLiteral("apiKeyField"));
    m_apiKeyField->setEchoMode(QLineEdit::Password);
    m_apiKeyField->setPlaceholderText(QStringLiteral("API Key"));
    m_apiKeyField->setAccessibleName(QStringLiteral("API Key"));
    entry->addWidget(m_apiKeyField);
    m_save = new AsyncButton(QStringLiteral("Save API Key"), m_entry);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setProminent(true);
    entry->addWidget(m_save);
    authorization->addWidget(m_entry);

    m_configured = new QWidget(m_authorizationSection);
    auto *configured = new QVBoxLayout(m_configured);
    configured->setContentsMargins(0, 0, 0, 0);
    configured->setSpacing(12);
    auto *configuredLabel = new QLabel(m_configured);
    label_text::setMarkedText(configuredLabel, TokenAuthorizationView::checkmarked(QStringLiteral("API key configured")));
    configured->addWidget(configuredLabel);
    m_disconnect = new AsyncButton(TokenAuthorizationView::disconnectLabel(), m_configured);
    m_disconnect->setObjectName(QStringLiteral("disconnectButton"));
    flatUntilFocused(m_disconnect->button());
    configured->addWidget(m_disconnect);
    authorization->addWidget(m_configured);
    // Kept outside both containers, because a refused save leaves the entry in view and a refused
    // disconnect leaves the configured part.
    m_failure = makeErrorLabel(m_authorizationSection, QStringLiteral("failure"));
    authorization->addWidget(m_failure);

    m_automatic = addSection(QStringLiteral("Automatic"));
    m_autoPublish = addOptionToggle(m_automatic, QStringLiteral("Automatically scrobble new tracks"),
        QStringLiteral("autoPublish"), BooleanOptionRule::onUnlessFalse);

    // textEdited reports user input but not setText(), so showCredentials() can write to the field
    // without calling back into the model.
    connect(m_apiKeyField, &QLineEdit::textEdited, m_model, &MalojaSettingsModel::setApiKeyInput);
    const QPointer<MalojaSettingsModel> model(m_model);
    m_save->setAction([model]() { return model->saveApiKey(); });
    m_disconnect->setAction([model]() { return model->disconnect(); });
    connect(m_model, &MalojaSettingsModel::changed, this, &MalojaSettingsPage::showCredentials);
    showCredentials();
}

QString MalojaSettingsPage::pageTitle(const ChannelInstance &) const
{
    return title();
}

QString MalojaSettingsPage::enableText(const ChannelInstance &) const
{
    return QStringLiteral("Enable Maloja scrobbling");
}

void MalojaSettingsPage::renderPage(const ChannelInstance &, const ChannelPageInputs &inputs)
{
    // The address field is not refilled here, so an update leaves a half-typed address alone. The
    // redraw is needed because the config can change without the model emitting changed().
    showMessage(m_baseURLError, inputs.baseURLError);
    showCredentials();
}

void MalojaSettingsPage::pageAppeared()
{
    // setText() does not raise editingFinished, so filling the field commits nothing.
    m_baseURL->setText(instance().config.value(kMalojaBaseURL));
    m_model->load();
}

void MalojaSettingsPage::keychainChanged()
{
    m_model->load();
}

void MalojaSettingsPage::commitBaseURL()
{
    const QString address = withoutTrailingSlashes(trimmedSpacesAndTabs(m_baseURL->text()));
    if (m_baseURL->text() != address)
        m_baseURL->setText(address);
    // Compared with the config, not with the last address sent, so one the config has not taken up
    // is sent again at the next commit.
    if (address == instance().config.value(kMalojaBaseURL))
        return;
    send(ChannelsTabFeature::UpdateBaseURL { address });
}

void MalojaSettingsPage::showCredentials()
{
    const bool hasServer = isPresent(instance().config.value(kMalojaBaseURL));
    const bool stored = m_model->hasStoredApiKey();
    m_authorizationSection->setVisible(hasServer);
    m_entry->setVisible(!stored);
    m_configured->setVisible(stored);
    // Each keystroke comes back here through changed(). setText() moves the cursor to the end, so
    // writing equal text would disturb typing in the middle of the key. The texts differ after a
    // successful save, which empties the field.
    if (m_apiKeyField->text() != m_model->apiKeyInput())
        m_apiKeyField->setText(m_model->apiKeyInput());
    m_save->setAllowed(m_model->canSave());
    showMessage(m_failure, m_model->failure());
    // Needs both: a stored key without an address still leaves this section hidden.
    m_automatic->setVisible(hasServer && stored);
}

} // namespace tunestead

#include "moc_maloja_settings_page.cpp"
