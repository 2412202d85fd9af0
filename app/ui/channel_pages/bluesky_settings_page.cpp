/*
 * Builds the Bluesky page: a sign-in form, a connecting row and an account view that share one
 * section, and a second section for automatic posting. Typing and clicks become actions for the
 * page's own auth store, and each change of the store runs showAuth(), which redraws the widgets
 * from its state. The channel's settings come in separately through renderPage(), which keeps the
 * instance in m_shown because showAuth() needs both sources. Template edits bypass the store: the
 * template editor sends them as updates of the instance.
 */
#include "app/ui/channel_pages/bluesky_settings_page.h"

#include "app/channels/bluesky/bluesky_client.h"
#include "app/channels/bluesky/bluesky_hosts.h"
#include "app/channels/bluesky/bluesky_keychain_client.h"
#include "app/channels/bluesky_templates.h"
#include "app/channels/channel_registry.h"
#include "app/channels/web_service/social_post.h"
#include "app/ui/channel_pages/auto_post_template_editor.h"
#include "app/ui/channel_pages/connection_test_model.h"
#include "app/ui/channel_pages/keyring_notice.h"
#include "app/ui/channel_pages/signed_in_account_view.h"
#include "app/ui/channel_pages/social_page_support.h"
#include "app/ui/label_text.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

namespace {

using BlueskyAuth = BlueskyAuthFeature;

// Reads the setting on each call, so showAuth() uses the address as it is at that moment, while
// the app password link keeps the one read when the page was built.
QString blueskySiteAddress()
{
    return Settings::standard().value(BlueskyHosts::siteURL());
}

// Takes the client by value, so the coroutine's frame owns a copy while it is suspended. The
// caller passes a temporary, to which a reference would dangle after the first suspension.
QCoro::Task<void> verifyBluesky(BlueskyClient client)
{
    co_await client.verifyCredentials();
}

} // namespace

QString BlueskySettingsPage::hintText()
{
    return QStringLiteral("This channel lets you post recognized tracks to your Bluesky account, both automatically "
                          "and ad-hoc, from a track's submenu. ")
        + learnMoreLink(QStringLiteral("channel-bluesky"), QStringLiteral("Bluesky"));
}

QString BlueskySettingsPage::templateHint()
{
    return QStringLiteral("All placeholders used in the template must resolve for automatic posts to succeed. "
                          "Example: If your template contains the Spotify URL placeholder but Spotify doesn't know "
                          "that particular track, then the automatic posting will fail in that instance.");
}

// One rule for both the button's enabled state and the Return key: both fields hold text and no
// attempt is running. A failed attempt does not block the next one.
bool BlueskySettingsPage::canConnect(const BlueskyAuth::State &state)
{
    return isPresent(state.handleInput) && isPresent(state.appPasswordInput)
        && !std::holds_alternative<BlueskyAuth::Connecting>(state.status);
}

QUrl BlueskySettingsPage::appPasswordsURL()
{
    QString site = blueskySiteAddress().trimmed();
    // Drops every trailing slash, so an address stored with two of them still gives a path that
    // starts with a single one.
    while (site.endsWith(u'/'))
        site.chop(1);
    // Strict parsing leaves a malformed address invalid, where the tolerant mode would try to
    // correct it.
    return QUrl(site + QStringLiteral("/settings/app-passwords"), QUrl::StrictMode);
}

// The instance and the send function are copied to the base class, not moved, because m_shown and
// the template editor take them again further down.
BlueskySettingsPage::BlueskySettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(instance, send, environment, hintText(), parent)
    , m_settings(environment.settings ? environment.settings : &Settings::standard())
    , m_shown(instance)
{
    {
        // The store's keychain client works on this page's instance, whatever the container holds.
        DependencyScope scope;
        scope.set<BlueskyKeychainClient>(BlueskyKeychainClient::over(ChannelKeychain(instance.instanceID)));
        // The store has to be made inside this block: the override ends with `scope`, and a store
        // made later would get the container's keychain client.
        m_store = new AuthStore(BlueskyAuth::State {}, BlueskyAuth {}, this);
    }
    m_test = new ConnectionTestModel(this);

    QGroupBox *connection = addSection(QStringLiteral("Connection"));
    QVBoxLayout *connectionLayout = sectionLayout(connection);

    m_form = new QWidget(connection);
    m_form->setObjectName(QStringLiteral("signInForm"));
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);
    m_signInError = makeErrorLabel(m_form, QStringLiteral("signInError"));
    form->addWidget(m_signInError);
    auto *instruction = new QLabel(QStringLiteral("Enter your Bluesky handle and an App Password:"), m_form);
    // A caption of the form, in the text's own colour: a disabled one would say the form does not work.
    instruction->setObjectName(QStringLiteral("signInInstruction"));
    instruction->setWordWrap(true);
    form->addWidget(instruction);
    form->addWidget(new KeyringNotice(m_form));
    m_handle = new QLineEdit(m_form);
    m_handle->setObjectName(QStringLiteral("handleField"));
    m_handle->setAccessibleName(QStringLiteral("Handle"));
    label_text::setExample(m_handle, QStringLiteral("your-handle.bsky.social"));
    form->addWidget(m_handle);
    m_appPassword = new QLineEdit(m_form);
    m_appPassword->setObjectName(QStringLiteral("appPasswordField"));
    m_appPassword->setAccessibleName(QStringLiteral("App Password"));
    m_appPassword->setPlaceholderText(QStringLiteral("xxxx-xxxx-xxxx-xxxx"));
    m_appPassword->setEchoMode(QLineEdit::Password);
    form->addWidget(m_appPassword);
    auto *row = new QHBoxLayout;
    m_connect = new QPushButton(QStringLiteral("Connect"), m_form);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_connect->setDefault(true);
    row->addWidget(m_connect, 0, Qt::AlignVCenter);
    row->addStretch(1);
    QLabel *generate = SocialPostPage::makeLinkLabel(m_form, QStringLiteral("appPasswordLink"));
    label_text::setText(generate, SocialPostPage::link(appPasswordsURL(), QStringLiteral("Generate an App Password")));
    row->addWidget(generate, 0, Qt::AlignVCenter);
    form->addLayout(row);
    connectionLayout->addWidget(m_form);

    // Shares the section with m_form and m_account. showAuth() shows exactly one of the three, so
    // a new status needs a place in its conditions.
    m_connecting = new QWidget(connection);
    m_connecting->setObjectName(QStringLiteral("connecting"));
    auto *connecting = new QHBoxLayout(m_connecting);
    connecting->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(m_connecting);
    // A range from 0 to 0 makes the bar a busy indicator, as the length of the attempt is not
    // known.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(60);
    spinner->setTextVisible(false);
    connecting->addWidget(spinner);
    connecting->addWidget(new QLabel(QStringLiteral("Connecting\u2026"), m_connecting));
    connecting->addStretch(1);
    connectionLayout->addWidget(m_connecting);

    // The client is looked up when a test runs, not when the page is built.
    const ConnectionTestModel::Check check
        = [](CancellationToken) { return verifyBluesky(dependency<BlueskyClient>()); };
    m_account = new SignedInAccountView(m_test, check, connection);
    connectionLayout->addWidget(m_account);

    m_automatic = addSection(QStringLiteral("Automatic Posting"));
    // showAuth() reads the same key with the same rule. If the two differed, the switch could be
    // off while the template is shown.
    m_autoPost = addOptionToggle(m_automatic, SocialPostPage::autoPostLabel(), SocialPost::autoPostEnabledKey(),
        BooleanOptionRule::offUnlessTrue);
    // The options are filled by position, in the order of the Options struct. The limit of 300 is
    // in the unit of the counter before it, graphemes and not UTF-16 units.
    m_template = new AutoPostTemplateEditor({ SocialPostPage::SampleSet::bluesky, templateHint(), blueskyGraphemeCount,
                                                300, &BlueskyTemplates::autoTemplate },
        instance.instanceID, send, *m_settings, m_automatic);
    sectionLayout(m_automatic)->addWidget(m_template);

    // textEdited is emitted for the user's typing only, so the setText() calls in showAuth() do
    // not send the store's own text back to it.
    connect(m_handle, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_store->send(BlueskyAuth::HandleInputChanged { text }); });
    connect(m_appPassword, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_store->send(BlueskyAuth::AppPasswordInputChanged { text }); });
    handlesReturnItself(m_appPassword);
    connect(m_appPassword, &QLineEdit::returnPressed, this, &BlueskySettingsPage::submit);
    connect(m_connect, &QPushButton::clicked, this, [this] { m_store->send(BlueskyAuth::ConnectButtonTapped {}); });
    connect(m_account, &SignedInAccountView::disconnectClicked, this,
        [this] { m_store->send(BlueskyAuth::DisconnectTapped {}); });
    connect(m_store, &StoreBase::changed, this, &BlueskySettingsPage::showAuth);
    // The store has not changed yet, so the first state is drawn by hand; otherwise all three
    // parts of the section would show at once.
    showAuth();
}

BlueskySettingsPage::~BlueskySettingsPage() = default;

QString BlueskySettingsPage::pageTitle(const ChannelInstance &) const
{
    return title();
}

QString BlueskySettingsPage::enableText(const ChannelInstance &) const
{
    return QStringLiteral("Enable Bluesky");
}

void BlueskySettingsPage::renderPage(const ChannelInstance &instance, const ChannelPageInputs &)
{
    // Kept before showAuth() runs, which reads the automatic posting option from m_shown and would
    // otherwise use the previous configuration.
    m_shown = instance;
    m_template->render(instance, m_settings->value(ChannelRegistry::enabledChannelsSetting()));
    showAuth();
}

void BlueskySettingsPage::pageAppeared()
{
    m_store->send(BlueskyAuth::OnAppear {});
}

// Sends the same action as an appearance does, so the store gets OnAppear more than once in a
// page's life.
void BlueskySettingsPage::keychainChanged()
{
    m_store->send(BlueskyAuth::OnAppear {});
}

void BlueskySettingsPage::submit()
{
    // Return can be pressed while the button is disabled, so the condition is checked again here.
    if (canConnect(m_store->state()))
        m_store->send(BlueskyAuth::ConnectButtonTapped {});
}

// Sets each widget from the store's state and m_shown and keeps nothing from the previous call, so
// it can run after any change and in any order with renderPage().
void BlueskySettingsPage::showAuth()
{
    const BlueskyAuth::State &state = m_store->state();
    const auto *connected = std::get_if<BlueskyAuth::Connected>(&state.status);
    const auto *failed = std::get_if<BlueskyAuth::Failed>(&state.status);
    const bool connecting = std::holds_alternative<BlueskyAuth::Connecting>(state.status);
    m_form->setVisible(!connected && !connecting);
    m_connecting->setVisible(connecting);
    m_account->setVisible(connected);
    showMessage(m_signInError, failed ? std::optional<QString>(failed->error) : std::nullopt);
    // Written only if it differs: setText() moves the cursor to the end, which would disturb a
    // user typing in the middle of the handle.
    if (m_handle->text() != state.handleInput)
        m_handle->setText(state.handleInput);
    if (m_appPassword->text() != state.appPasswordInput)
        m_appPassword->setText(state.appPasswordInput);
    m_connect->setEnabled(canConnect(state));
    // The handle exists only in the Connected state; in the others the account view is hidden and
    // keeps what it last showed.
    if (connected)
        m_account->showAccount(connected->handle, BlueskyHosts::profileURL(blueskySiteAddress(), connected->handle));
    m_account->showDisconnectError(state.disconnectError);
    m_automatic->setVisible(connected);
    // The template sits inside the automatic section, so it appears only if an account is
    // connected and the option is on. With an account but no stored option, the section shows the
    // switch alone.
    m_template->setVisible(
        readBooleanOption(m_shown.config, SocialPost::autoPostEnabledKey(), BooleanOptionRule::offUnlessTrue));
}

} // namespace tunestead

#include "moc_bluesky_settings_page.cpp"
