/*
 * Builds the settings page for posting to a Mastodon or other ActivityPub server and keeps it in
 * step with the sign-in session of its channel instance. Sign-in controls only send actions to the
 * session's store; when the store reports a change, showAuth redraws the sign-in part from its
 * state. Channel options take another path: the visibility menu sends a config update, and
 * renderPage shows the config it is given. The connection test reads the stored credentials and
 * has the client verify them.
 */
#include "app/ui/channel_pages/activity_pub_settings_page.h"

#include "app/channels/activitypub/activity_pub_client.h"
#include "app/channels/activitypub/activity_pub_error.h"
#include "app/channels/activitypub/activity_pub_keychain_client.h"
#include "app/channels/activitypub/activity_pub_post_text.h"
#include "app/channels/activitypub/activity_pub_sign_in_session.h"
#include "app/channels/channel_error.h"
#include "app/channels/channel_registry.h"
#include "app/channels/web_service/social_post.h"
#include "app/dependencies/open_url_client.h"
#include "app/ui/channel_pages/auto_post_template_editor.h"
#include "app/ui/channel_pages/connection_test_model.h"
#include "app/ui/channel_pages/keyring_notice.h"
#include "app/ui/channel_pages/signed_in_account_view.h"
#include "app/ui/channel_pages/social_page_support.h"
#include "app/ui/label_text.h"
#include "basics/view_extensions/view_extensions.h"
#include "kit/deps/dependency_scope.h"
#include "kit/http/http_error.h"
#include "kit/settings/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

namespace {

using Auth = ActivityPubAuthFeature;

// True for the three stages between starting a sign-in and its outcome. showAuth uses it to swap
// the connection section for the authorization section, and submit to refuse a second start. A new
// stage in between has to be added here, or the page would show the form during it.
bool isBusy(const Auth::AuthStatus &status)
{
    return std::holds_alternative<Auth::Connecting>(status) || std::holds_alternative<Auth::AwaitingBrowserAuth>(status)
        || std::holds_alternative<Auth::ExchangingToken>(status);
}

// The parameters are taken by value because a coroutine can outlive its caller's variables;
// references would dangle after the first suspension. Finishing without an exception means that
// the credentials were accepted.
QCoro::Task<void> verify(ActivityPubClient client, QUrl server, QString token)
{
    try {
        co_await client.verifyCredentials(server, token);
    } catch (const HttpError &error) {
        // The test shows this text: a server that cannot be reached is said to be so.
        if (error.kind() == HttpError::Kind::transport)
            throw ActivityPubError::networkError(error);
        // Other HTTP errors keep their own type and text, and exceptions that are not an HttpError
        // are not caught at all.
        throw;
    }
}

QCoro::Task<void> noCredentials()
{
    throw ChannelError(QStringLiteral("No credentials found"));
    // Never reached, but it makes the function a coroutine. The exception is then held in the task
    // and comes out where the task is awaited, as it does from verify, and not at the call.
    co_return;
}

/// The menu's choices; "direct" is read but not offered.
const std::pair<ActivityPubPostVisibility, const char *> kVisibilities[] = {
    { ActivityPubPostVisibility::public_, "Public" },
    { ActivityPubPostVisibility::unlisted, "Unlisted" },
    { ActivityPubPostVisibility::private_, "Followers only" },
};

} // namespace

// Called for an argument of the base class constructor, before any member of the page exists, so
// it must not use members.
QString ActivityPubSettingsPage::hintText()
{
    return QStringLiteral("This channel lets you post recognized tracks to your Mastodon or compatible ActivityPub "
                          "server, both automatically and ad-hoc, from a track's submenu. ")
        + learnMoreLink(QStringLiteral("channel-mastodon"), QStringLiteral("Mastodon"));
}

QString ActivityPubSettingsPage::templateHint()
{
    return QStringLiteral("All placeholders used in the template must resolve for automatic posts to succeed. "
                          "Example: If your template contains the ListenBrainz URL placeholder but LB doesn't know "
                          "that particular track, then the automatic posting will fail in that instance.");
}

QUrl ActivityPubSettingsPage::profileURL(const QString &handle)
{
    QString text = handle;
    while (text.startsWith(u'@'))
        text.remove(0, 1);
    while (text.endsWith(u'@'))
        text.chop(1);
    const QStringList pieces = text.split(u'@', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return {};
    // The user name is percent-encoded, so it stays one path segment of the server's address.
    return QUrl(QStringLiteral("https://") + pieces[1] + QStringLiteral("/@")
            + QString::fromLatin1(QUrl::toPercentEncoding(pieces[0])),
        QUrl::StrictMode);
}

// Widgets come first, signal connections after them, and a first showAuth last, since that touches
// nearly all of the widgets. Without settings in the environment the page uses the standard ones,
// so m_settings is never null.
ActivityPubSettingsPage::ActivityPubSettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(instance, send, environment, hintText(), parent)
    , m_settings(environment.settings ? environment.settings : &Settings::standard())
    , m_shown(instance)
{
    m_session = ActivityPubSignInSession::forInstance(instance.instanceID);
    // Points into the session, so it is valid only as long as m_session is.
    m_store = &m_session->store();
    m_test = new ConnectionTestModel(this);

    m_connection = addSection(QStringLiteral("Connection"));
    QVBoxLayout *connectionLayout = sectionLayout(m_connection);
    m_form = new QWidget(m_connection);
    m_form->setObjectName(QStringLiteral("serverForm"));
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);
    m_signInError = makeErrorLabel(m_form, QStringLiteral("signInError"));
    form->addWidget(m_signInError);
    auto *instruction = new QLabel(QStringLiteral("Enter your Mastodon handle or server URL:"), m_form);
    // A caption of the form, in the text's own colour: a disabled one would say the form does not work.
    instruction->setObjectName(QStringLiteral("serverInstruction"));
    instruction->setWordWrap(true);
    form->addWidget(instruction);
    form->addWidget(new KeyringNotice(m_form));
    m_server = new QLineEdit(m_form);
    m_server->setObjectName(QStringLiteral("serverField"));
    m_server->setAccessibleName(QStringLiteral("Server address"));
    label_text::setExample(m_server, QStringLiteral("@you@mastodon.social"));
    form->addWidget(m_server);
    m_connect = new QPushButton(QStringLiteral("Connect"), m_form);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_connect->setDefault(true);
    form->addWidget(m_connect, 0, Qt::AlignLeft);
    connectionLayout->addWidget(m_form);

    const ChannelKeychain keychain(instance.instanceID);
    // Reads the keychain anew at each run, so a test uses the credentials stored at that moment.
    // The lambda is a plain function that returns a task, so neither coroutine relies on its
    // captures staying alive.
    const ConnectionTestModel::Check check = [keychain](CancellationToken) -> QCoro::Task<void> {
        const ActivityPubKeychainClient stored = ActivityPubKeychainClient::over(keychain);
        const std::optional<QString> serverText = stored.serverURL();
        const std::optional<QString> token = stored.accessToken();
        const QUrl server(serverText.value_or(QString()), QUrl::StrictMode);
        // A missing server, an address that strict parsing rejects or a missing token all end in
        // the same error. The token may be dereferenced below only because of this test.
        if (!serverText || !server.isValid() || server.isEmpty() || !token)
            return noCredentials();
        return verify(dependency<ActivityPubClient>(), server, *token);
    };
    m_account = new SignedInAccountView(m_test, check, m_connection);
    connectionLayout->addWidget(m_account);

    m_authorization = addSection(QStringLiteral("Authorization"));
    QVBoxLayout *authorization = sectionLayout(m_authorization);
    auto *progressRow = new QHBoxLayout;
    m_progress = new QProgressBar(m_authorization);
    // A range from 0 to 0 makes Qt show a moving busy bar without a percentage, so showAuth has
    // only to show or hide it.
    static_cast<QProgressBar *>(m_progress)->setRange(0, 0);
    static_cast<QProgressBar *>(m_progress)->setTextVisible(false);
    m_progress->setMaximumWidth(60);
    progressRow->addWidget(m_progress);
    m_authorizationText = new QLabel(m_authorization);
    m_authorizationText->setObjectName(QStringLiteral("authorizationText"));
    m_authorizationText->setWordWrap(true);
    progressRow->addWidget(m_authorizationText, 1);
    authorization->addLayout(progressRow);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_authorization);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    flatUntilFocused(m_cancel);
    authorization->addWidget(m_cancel, 0, Qt::AlignLeft);

    m_automatic = addSection(QStringLiteral("Automatic Posting"));
    // showAuth reads the same key with the same rule to decide whether the template is visible.
    // Change both together, or the toggle and the template would disagree.
    m_autoPost = addOptionToggle(m_automatic, SocialPostPage::autoPostLabel(), SocialPost::autoPostEnabledKey(),
        BooleanOptionRule::offUnlessTrue);
    m_template = new AutoPostTemplateEditor({ SocialPostPage::SampleSet::activityPub, templateHint(),
                                                &activityPubCharacterCount, 500, &SocialPostPage::postTemplate },
        instance.instanceID, send, *m_settings, m_automatic);
    sectionLayout(m_automatic)->addWidget(m_template);
    auto *visibilityRow = new QHBoxLayout;
    auto *visibilityLabel = new QLabel(QStringLiteral("Default visibility"), m_automatic);
    visibilityRow->addWidget(visibilityLabel);
    m_visibility = new QComboBox(m_automatic);
    // A reader says what the box chooses: Qt names a combo box by its current choice.
    visibilityLabel->setBuddy(m_visibility);
    m_visibility->setObjectName(QStringLiteral("visibilityMenu"));
    // The raw value is kept as the item's data and the label is for display only. Storing and
    // selecting both go by that data, so labels and order can change without touching saved
    // settings.
    for (const auto &[visibility, label] : kVisibilities)
        m_visibility->addItem(QLatin1String(label), rawValue(visibility));
    visibilityRow->addWidget(m_visibility);
    visibilityRow->addStretch(1);
    sectionLayout(m_automatic)->addLayout(visibilityRow);

    // textEdited fires for the user's typing but not for setText, so the text that showAuth writes
    // into the field is not sent back to the store.
    connect(m_server, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_store->send(Auth::ServerInputChanged { text }); });
    handlesReturnItself(m_server);
    // Return bypasses the button and its disabled state, so submit makes its own checks before
    // connecting.
    connect(m_server, &QLineEdit::returnPressed, this, &ActivityPubSettingsPage::submit);
    connect(m_connect, &QPushButton::clicked, this, [this] { m_store->send(Auth::ConnectButtonTapped {}); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_store->send(Auth::CancelAuthTapped {}); });
    connect(
        m_account, &SignedInAccountView::disconnectClicked, this, [this] { m_store->send(Auth::DisconnectTapped {}); });
    // `activated` reports only the user's choices, so the selection made by renderPage does not
    // write the config. Inside the lambda a bare `send` would name the constructor's parameter,
    // which is not captured; hence this->send.
    connect(m_visibility, &QComboBox::activated, this, [this](int index) {
        this->send(ChannelsTabFeature::UpdateConfig { visibilityKey(), m_visibility->itemData(index).toString() });
    });
    connect(m_store, &StoreBase::changed, this, &ActivityPubSettingsPage::showAuth);
    // The signal tells of later changes only, so the current state has to be drawn once here.
    showAuth();
}

ActivityPubSettingsPage::~ActivityPubSettingsPage() = default;

QString ActivityPubSettingsPage::pageTitle(const ChannelInstance &) const
{
    return title();
}

QString ActivityPubSettingsPage::enableText(const ChannelInstance &) const
{
    return QStringLiteral("Enable Mastodon / ActivityPub");
}

void ActivityPubSettingsPage::renderPage(const ChannelInstance &instance, const ChannelPageInputs &)
{
    // Kept because showAuth also runs on store changes, when no instance is passed in; it must be
    // set before the call at the end.
    m_shown = instance;
    m_template->render(instance, m_settings->value(ChannelRegistry::enabledChannelsSetting()));
    // A config with no visibility, or one that cannot be read, is shown as public.
    const ActivityPubPostVisibility visibility = activityPubPostVisibility(instance.config.value(visibilityKey()))
                                                     .value_or(ActivityPubPostVisibility::public_);
    // A stored "direct" is not among the items, so findData returns -1 and the box shows no
    // choice. The config keeps its value, as selecting here sends nothing.
    m_visibility->setCurrentIndex(m_visibility->findData(rawValue(visibility)));
    showAuth();
}

void ActivityPubSettingsPage::pageAppeared()
{
    m_store->send(Auth::OnAppear {});
}

void ActivityPubSettingsPage::keychainChanged()
{
    // The same action as when the page appears, so a change in the keychain and a fresh visit take
    // one path through the store.
    m_store->send(Auth::OnAppear {});
}

// Goes by the store's state, which already holds the typed text through textEdited. Input of
// spaces alone trims to nothing and is not sent, nor is anything sent while a sign-in is under
// way.
void ActivityPubSettingsPage::submit()
{
    const Auth::State &state = m_store->state();
    if (!state.serverInput.trimmed().isEmpty() && !isBusy(state.status))
        m_store->send(Auth::ConnectButtonTapped {});
}

// Draws one of three views from the state: the authorization section while busy, the account with
// automatic posting when connected, and otherwise the server form, with an error if the last
// attempt failed. It sets every visibility anew on each call, so it does not matter which view was
// shown before.
void ActivityPubSettingsPage::showAuth()
{
    const Auth::State &state = m_store->state();
    const auto *connected = std::get_if<Auth::Connected>(&state.status);
    const auto *failed = std::get_if<Auth::Failed>(&state.status);
    const bool busy = isBusy(state.status);
    m_connection->setVisible(!busy);
    // The form and the account view lie inside the connection section, so while busy both stay
    // hidden whatever is set here.
    m_form->setVisible(!connected);
    m_account->setVisible(connected);
    showMessage(m_signInError, failed ? std::optional<QString>(failed->error) : std::nullopt);
    // Each keystroke comes back through the store. Setting equal text again would move the cursor
    // to the end while the user is editing in the middle.
    if (m_server->text() != state.serverInput)
        m_server->setText(state.serverInput);
    m_connect->setEnabled(!state.serverInput.isEmpty() && !busy);
    // The profile address is empty when the handle does not have both a user and a server part.
    if (connected)
        m_account->showAccount(connected->handle, profileURL(connected->handle));
    m_account->showDisconnectError(state.disconnectError);

    m_authorization->setVisible(busy);
    const bool awaiting = std::holds_alternative<Auth::AwaitingBrowserAuth>(state.status);
    // The bar moves only while the program itself is working; during the browser step the text
    // asks the user to act instead.
    m_progress->setVisible(busy && !awaiting);
    // The last branch serves the token exchange. It also runs when no sign-in is under way, which
    // does not show because the whole section is hidden then.
    if (std::holds_alternative<Auth::Connecting>(state.status))
        m_authorizationText->setText(QStringLiteral("Connecting to server\u2026"));
    else if (awaiting)
        m_authorizationText->setText(
            QStringLiteral("Finish authorization in your browser. The page will close automatically when done."));
    else
        m_authorizationText->setText(QStringLiteral("Completing authorization\u2026"));

    m_automatic->setVisible(connected);
    // The template lies inside the automatic section, so it is seen only when the account is
    // connected and the toggle is on. The config comes from m_shown, the instance last rendered.
    m_template->setVisible(
        readBooleanOption(m_shown.config, SocialPost::autoPostEnabledKey(), BooleanOptionRule::offUnlessTrue));
}

} // namespace tunestead

#include "moc_activity_pub_settings_page.cpp"
