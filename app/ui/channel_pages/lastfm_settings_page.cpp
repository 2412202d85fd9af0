/*
 * Runs the Last.fm page in two layers: a model that owns the authorization store, the connection
 * test and the API-account state, and a page of widgets drawn from that model. Clicks become store
 * actions or model coroutines; when the store or the model changes, changed() fires and
 * renderStatus() decides again which sections are visible. An API account, built in or stored by
 * the user, comes first: without one the sign-in stays hidden. Coroutines here can resume after
 * the page is closed, so they check a QPointer before they touch the model or the fields again.
 */
#include "app/ui/channel_pages/lastfm_settings_page.h"

#include "app/channels/channel_configuration_state.h"
#include "app/channels/channel_keychain.h"
#include "app/channels/lastfm/lastfm_api_account.h"
#include "app/channels/lastfm/lastfm_client.h"
#include "app/channels/lastfm/lastfm_hosts.h"
#include "app/channels/lastfm/lastfm_keychain_client.h"
#include "app/dependencies/open_url_client.h"
#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/connection_test.h"
#include "app/ui/channel_pages/keyring_notice.h"
#include "app/ui/channel_pages/page_credentials.h"
#include "app/ui/channel_pages/page_widgets.h"
#include "app/ui/label_text.h"
#include "basics/app_details/app_details.h"
#include "basics/markdown_extras/markdown_view.h"
#include "basics/string_extensions/string_extensions.h"
#include "kit/deps/dependencies.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

LastFMPageModel::LastFMPageModel(ChannelInstanceID instanceID, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_instanceID(std::move(instanceID))
    , m_hasBuiltInAccount(LastFMAPIAccount::builtIn(settings).has_value())
{
    // The store keeps this scope: its flow stores and clears this instance's credentials.
    DependencyScope scope;
    // Has to come before the store is built: a client set afterwards would not be in the scope the
    // store was created under, and the flow would miss this instance's keychain.
    scope.set<LastFMKeychainClient>(LastFMKeychainClient::over(ChannelKeychain(m_instanceID)));
    m_store = new AuthStore(LastFMAuthFeature::State {}, LastFMAuthFeature {}, this);
    // Forwards store changes as the model's own signal, so the page has one signal to follow for
    // authorization, test and API account alike.
    connect(m_store, &StoreBase::changed, this, &LastFMPageModel::changed);
}

void LastFMPageModel::setTestState(TestConnectionState state)
{
    // An unchanged state emits nothing, so resetting an idle test to idle costs no redraw.
    if (state == m_testState)
        return;
    m_testState = std::move(state);
    Q_EMIT changed();
}

void LastFMPageModel::appear()
{
    m_store->send(LastFMAuthFeature::OnAppear {});
}

// Ends at once when no key can be read; otherwise the result waits for the minimum duration. The
// locals live in the coroutine frame, so the check itself needs nothing from the model while it is
// suspended.
QCoro::Task<void> LastFMPageModel::testConnection()
{
    const QPointer<LastFMPageModel> guard(this);
    // Takes the previous result off the page before the new check starts.
    setTestState(TestConnectionState::idle());
    QString sessionKey;
    try {
        // A missing entry throws here. Whatever the read throws ends the test with the same
        // message, before the timed part begins.
        sessionKey = ChannelKeychain(m_instanceID).requiredString(LastFMKeychainClient::sessionKeyEntry());
    } catch (...) {
        setTestState(TestConnectionState::failed(noSessionKey()));
        co_return;
    }
    const LastFMClient client = dependency<LastFMClient>();
    const std::shared_ptr<Clock> clock = dependency<ConnectionTestClock>();
    // Client and key are captured by value, and the function object stays in this frame until the
    // awaited check is done.
    std::function<QCoro::Task<LastFMSessionValidity>(CancellationToken)> check
        = [client, sessionKey](CancellationToken token) { return client.validateSession(sessionKey, token); };
    // Failure is the starting assumption: an invalid session and an unknown answer both keep this
    // message, and just a valid one replaces it.
    TestConnectionState outcome = TestConnectionState::failed(couldNotValidate());
    try {
        // Pads a quick answer: one that arrives after 200 ms is still reported at 1500 ms, so the
        // running state does not merely flicker.
        QCoro::Task<LastFMSessionValidity> checking = checkTakingAtLeast<LastFMSessionValidity>(clock, check);
        const LastFMSessionValidity validity = co_await std::move(checking);
        if (validity == LastFMSessionValidity::valid)
            outcome = TestConnectionState::succeeded();
    } catch (...) {
        // A check that throws reports its own description instead of the general message.
        outcome = TestConnectionState::failed(localizedDescription(std::current_exception()));
    }
    // The model may have been destroyed during the wait; then the outcome is dropped.
    if (guard)
        setTestState(std::move(outcome));
}

void LastFMPageModel::loadAPIAccount()
{
    // Emits even when the answer is the same as before, because changeAPIAccount() sets the
    // failure text just ahead of this call and relies on the signal to get it drawn.
    m_hasStoredAccount = LastFMAPIAccount::stored(LastFMAPIAccount::keychain()).has_value();
    Q_EMIT changed();
}

// The strings are taken by value, so the coroutine owns them however long the keychain takes.
QCoro::Task<void> LastFMPageModel::saveAPIAccount(QString apiKey, QString sharedSecret)
{
    const QString key = trimmedWhitespaceAndNewlines(apiKey);
    const QString secret = trimmedWhitespaceAndNewlines(sharedSecret);
    // If either value is blank after trimming, nothing is written, no signal is sent and an
    // earlier failure message stays.
    if (!isPresent(key) || !isPresent(secret))
        co_return;
    // Both entries go into a single store call, key before secret, so a refusal of the secret can
    // also take back the key.
    const QList<PageCredentials::Entry> entries { { LastFMAPIAccount::apiKeyEntry(), key },
        { LastFMAPIAccount::sharedSecretEntry(), secret } };
    QCoro::Task<void> storing = PageCredentials::store(LastFMAPIAccount::keychain(), entries);
    co_await changeAPIAccount(std::move(storing));
}

QCoro::Task<void> LastFMPageModel::removeAPIAccount()
{
    const QStringList entries { LastFMAPIAccount::apiKeyEntry(), LastFMAPIAccount::sharedSecretEntry() };
    QCoro::Task<void> removing = PageCredentials::remove(LastFMAPIAccount::keychain(), entries);
    co_await changeAPIAccount(std::move(removing));
}

// The common end of saving and removing: waits for the keychain work, turns an exception into
// text, then has the model read the keychain again. That reading, not the success of the work,
// decides which half of the section shows.
QCoro::Task<void> LastFMPageModel::changeAPIAccount(QCoro::Task<void> work)
{
    const QPointer<LastFMPageModel> guard(this);
    ChannelConfigurationState *configuration = dependency<ChannelConfigurationStateKey>();
    // describedFailure() gives nullopt on success and a message on failure, so the lines after the
    // wait run in both cases.
    QCoro::Task<std::optional<QString>> attempt = describedFailure(std::move(work));
    const std::optional<QString> failure = co_await std::move(attempt);
    // The channel's configured state follows the keychain, whatever the page does now.
    if (configuration)
        configuration->raise();
    // From here on members are touched, so a destroyed model ends the coroutine. The raise above
    // is placed before this check because it must happen even when the page is closed.
    if (!guard)
        co_return;
    // Success stores nullopt and thereby clears an older message. It has to be set before
    // loadAPIAccount(), whose signal triggers the redraw.
    m_apiAccountFailure = failure;
    loadAPIAccount();
}

// The name hides QObject's disconnect() overloads inside this class; cutting a signal connection
// from here needs the qualified QObject::disconnect.
void LastFMPageModel::disconnect()
{
    m_store->send(LastFMAuthFeature::DisconnectClicked {});
    // A result belongs to the account it was made with, so it must not reappear beside the next
    // one.
    setTestState(TestConnectionState::idle());
}

// Builds every section once, whatever the state; afterwards renderStatus() merely switches
// visibility and texts. The widgets are therefore present for the whole life of the page, and the
// accessors in the header can return them at any time.
LastFMSettingsPage::LastFMSettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(instance, std::move(send), environment, hintMarkdown(), parent)
{
    // Without settings in the environment the page falls back to the program's standard ones.
    const Settings &settings = environment.settings ? *environment.settings : Settings::standard();
    m_website = LastFMHosts::baseURL(settings, LastFMHosts::websiteURL()).toString();
    m_model = new LastFMPageModel(instance.instanceID, settings, this);
    // Connected before the widgets exist, while renderStatus() uses them without null checks.
    // Nothing further down may make the model emit changed() until the last widget is in place.
    connect(m_model, &LastFMPageModel::changed, this, [this] { renderStatus(); });

    // A build without an API account of its own asks for the user's: the sign-in needs one.
    m_apiAccount = addSection(QStringLiteral("API Account"));
    m_apiAccount->setObjectName(QStringLiteral("apiAccountSection"));
    QVBoxLayout *apiAccount = sectionLayout(m_apiAccount);
    // Holds the prompt and the two fields. Its counterpart m_apiStored, further down, replaces it
    // once an account is stored; one of the two is switched on at a time.
    m_apiEntry = new QWidget(m_apiAccount);
    m_apiEntry->setObjectName(QStringLiteral("apiAccountEntry"));
    auto *entry = new QVBoxLayout(m_apiEntry);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->addWidget(PageWidgets::markdownText(apiAccountMarkdown(), m_apiEntry, QStringLiteral("apiAccountPrompt")));
    entry->addWidget(new KeyringNotice(m_apiEntry));
    // Both values are secrets, so typing is masked. The label doubles as the accessible name
    // because a placeholder disappears as soon as text is entered.
    const auto secretField = [this](const QString &label, const QString &name) {
        auto *field = new QLineEdit(m_apiEntry);
        field->setObjectName(name);
        field->setEchoMode(QLineEdit::Password);
        field->setPlaceholderText(label);
        field->setAccessibleName(label);
        return field;
    };
    m_apiKey = secretField(QStringLiteral("API Key"), QStringLiteral("apiKey"));
    entry->addWidget(m_apiKey);
    m_sharedSecret = secretField(QStringLiteral("Shared Secret"), QStringLiteral("sharedSecret"));
    entry->addWidget(m_sharedSecret);
    m_saveAPIAccount = new AsyncButton(QStringLiteral("Save API Key"), m_apiEntry);
    m_saveAPIAccount->setObjectName(QStringLiteral("saveAPIAccount"));
    m_saveAPIAccount->setProminent(true);
    entry->addWidget(m_saveAPIAccount, 0, Qt::AlignLeft);
    apiAccount->addWidget(m_apiEntry);
    m_apiStored = new QWidget(m_apiAccount);
    m_apiStored->setObjectName(QStringLiteral("apiAccountStored"));
    auto *stored = new QHBoxLayout(m_apiStored);
    stored->setContentsMargins(0, 0, 0, 0);
    auto *storedLabel = new QLabel(m_apiStored);
    label_text::setMarkedText(storedLabel, QStringLiteral("\u2714 Your Last.fm API key and shared secret are stored"));
    storedLabel->setWordWrap(true);
    stored->addWidget(storedLabel, 1);
    m_removeAPIAccount = new AsyncButton(QStringLiteral("Remove API Key"), m_apiStored);
    m_removeAPIAccount->setObjectName(QStringLiteral("removeAPIAccount"));
    stored->addWidget(m_removeAPIAccount);
    apiAccount->addWidget(m_apiStored);
    // Sits in the section itself, not in the entry or the stored row, so a failed removal can be
    // shown as well as a failed save.
    m_apiFailure = makeErrorLabel(m_apiAccount, QStringLiteral("apiAccountFailure"));
    apiAccount->addWidget(m_apiFailure);
    // Save needs both fields; saveAPIAccount() checks again after trimming, so the button state is
    // a convenience and not the rule itself.
    const auto allowSave
        = [this] { m_saveAPIAccount->setAllowed(isPresent(m_apiKey->text()) && isPresent(m_sharedSecret->text())); };
    connect(m_apiKey, &QLineEdit::textChanged, this, allowSave);
    connect(m_sharedSecret, &QLineEdit::textChanged, this, allowSave);
    // textChanged does not fire for fields that start empty, so the initial state is set by hand.
    allowSave();

    m_signIn = addSection(QStringLiteral("Authorization"));
    m_signIn->setObjectName(QStringLiteral("signInSection"));
    QVBoxLayout *signIn = sectionLayout(m_signIn);
    m_authFailure = makeErrorLabel(m_signIn, QStringLiteral("authFailure"));
    signIn->addWidget(m_authFailure);
    m_consent = new QLabel(consentText(), m_signIn);
    m_consent->setObjectName(QStringLiteral("consent"));
    m_consent->setWordWrap(true);
    // Fixed as plain text so that nothing in the application name is read as markup.
    m_consent->setTextFormat(Qt::PlainText);
    signIn->addWidget(m_consent);
    signIn->addWidget(new KeyringNotice(m_signIn));
    m_connect = new QPushButton(QStringLiteral("Connect to Last.fm"), m_signIn);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_connect->setDefault(true);
    signIn->addWidget(m_connect, 0, Qt::AlignLeft);

    // A bare row rather than a titled section, used for both waits: requesting a token and
    // exchanging it.
    m_progress = new QWidget(sections());
    m_progress->setObjectName(QStringLiteral("progressRow"));
    auto *progress = new QHBoxLayout(m_progress);
    auto *busy = new QProgressBar(m_progress);
    // Minimum and maximum both 0 make Qt show a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setMaximumSize(48, 10);
    busy->setTextVisible(false);
    progress->addWidget(busy);
    m_progressLabel = new QLabel(m_progress);
    progress->addWidget(m_progressLabel);
    progress->addStretch(1);
    sections()->layout()->addWidget(m_progress);

    // Shares its title with the sign-in and account sections. The store's status is one variant
    // value, so at most one of the three is visible and they read as a single section that changes
    // its content.
    m_waiting = addSection(QStringLiteral("Authorization"));
    m_waiting->setObjectName(QStringLiteral("waitingSection"));
    QVBoxLayout *waiting = sectionLayout(m_waiting);
    auto *instruction = new QLabel(waitingText(), m_waiting);
    instruction->setWordWrap(true);
    instruction->setTextFormat(Qt::PlainText);
    waiting->addWidget(instruction);
    auto *waitingButtons = new QHBoxLayout;
    m_complete = new QPushButton(QStringLiteral("Complete Authorization"), m_waiting);
    m_complete->setObjectName(QStringLiteral("completeButton"));
    m_complete->setDefault(true);
    waitingButtons->addWidget(m_complete);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_waiting);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    waitingButtons->addWidget(m_cancel);
    waitingButtons->addStretch(1);
    waiting->addLayout(waitingButtons);

    m_account = addSection(QStringLiteral("Authorization"));
    m_account->setObjectName(QStringLiteral("accountSection"));
    QVBoxLayout *account = sectionLayout(m_account);
    m_accountName = new QLabel;
    // The name is set as HTML with an anchor; as plain text the tags would be shown literally.
    m_accountName->setTextFormat(Qt::RichText);
    // QLabel does not open links by itself unless told to, so the click goes through the
    // replaceable URL client.
    connect(m_accountName, &QLabel::linkActivated, this,
        [](const QString &link) { dependency<OpenURLClient>().open(QUrl(link)); });
    account->addWidget(PageWidgets::connectedRow(m_accountName, m_account));
    auto *accountButtons = new QHBoxLayout;
    m_test = new AsyncButton(PageWidgets::testConnection(), m_account);
    m_test->setObjectName(QStringLiteral("testButton"));
    accountButtons->addWidget(m_test);
    m_disconnect = new QPushButton(PageWidgets::disconnect(), m_account);
    m_disconnect->setObjectName(QStringLiteral("disconnectButton"));
    accountButtons->addWidget(m_disconnect);
    accountButtons->addStretch(1);
    account->addLayout(accountButtons);
    m_testFailure = makeErrorLabel(m_account, QStringLiteral("testFailure"));
    account->addWidget(m_testFailure);

    m_automatic = addSection(QStringLiteral("Automatic"));
    m_automatic->setObjectName(QStringLiteral("automaticSection"));
    // Counts as on unless the stored option says "false": a value such as "yes" shows a checked
    // box, and unchecking it sends "false".
    addOptionToggle(m_automatic, QStringLiteral("Automatically scrobble new tracks"), QStringLiteral("autoPublish"),
        BooleanOptionRule::onUnlessFalse);

    m_important = addSection(QStringLiteral("Important"));
    m_important->setObjectName(QStringLiteral("importantSection"));
    // Starts empty because the text links to the user's profile, which is known once the account
    // is authorized.
    m_note = PageWidgets::markdownText(QString(), m_important, QStringLiteral("importantNote"));
    sectionLayout(m_important)->addWidget(m_note);

    // The plain buttons just send an action; their visible effect comes back through the store's
    // state and changed().
    connect(m_connect, &QPushButton::clicked, this,
        [this] { m_model->store().send(LastFMAuthFeature::ConnectClicked {}); });
    connect(m_complete, &QPushButton::clicked, this,
        [this] { m_model->store().send(LastFMAuthFeature::CompleteAuthClicked {}); });
    connect(m_cancel, &QPushButton::clicked, this,
        [this] { m_model->store().send(LastFMAuthFeature::CancelAuthClicked {}); });
    connect(m_disconnect, &QPushButton::clicked, this, [this] { m_model->disconnect(); });
    // The model is a child of the page, so the coroutine actions below hold guarded pointers
    // instead of this.
    const QPointer<LastFMPageModel> model(m_model);
    m_test->setAction([model]() -> QCoro::Task<void> {
        if (model)
            co_await model->testConnection();
    });
    const QPointer<QLineEdit> apiKey(m_apiKey);
    const QPointer<QLineEdit> sharedSecret(m_sharedSecret);
    m_saveAPIAccount->setAction([model, apiKey, sharedSecret]() -> QCoro::Task<void> {
        if (!model || !apiKey || !sharedSecret)
            co_return;
        const QString key = apiKey->text();
        const QString secret = sharedSecret->text();
        co_await model->saveAPIAccount(key, secret);
        // The fields are emptied when an account is now available. After a refused write they keep
        // their text, so the user can try again without typing it anew.
        if (model && model->hasAPIAccount() && apiKey && sharedSecret) {
            apiKey->clear();
            sharedSecret->clear();
        }
    });
    m_removeAPIAccount->setAction([model]() -> QCoro::Task<void> {
        if (model)
            co_await model->removeAPIAccount();
    });
    // Reads the keychain and emits changed(), which is why it waits until all widgets are built.
    m_model->loadAPIAccount();
    renderStatus();
}

QString LastFMSettingsPage::apiAccountMarkdown()
{
    return QStringLiteral("This build of ") + AppDetails::name()
        + QStringLiteral(" has no Last.fm API key. [Create a Last.fm API account](") + LastFMPageModel::apiAccountPage()
        + QStringLiteral(") and enter its API key and shared secret here.");
}

// Has to be static: the constructor hands the result to its base class before this object's own
// members exist. The blank line in the text starts a second Markdown paragraph.
QString LastFMSettingsPage::hintMarkdown()
{
    return QStringLiteral("Scrobble your recognized tracks to your Last.fm profile. ")
        + learnMoreLink(QStringLiteral("channel-last-fm"), QStringLiteral("Last.fm"))
        + QStringLiteral("\n\nTrack details from Last.fm are only fetched and stored while this channel is active.");
}

QString LastFMSettingsPage::consentText()
{
    return QStringLiteral("You need to grant ") + AppDetails::name()
        + QStringLiteral(" permission to access your Last.fm account.");
}

// Joins the parts without encoding: "name with space" gives ".../user/name with space". The caller
// does the encoding.
QString LastFMSettingsPage::profileAddress(const QString &website, const QString &username)
{
    return website + QStringLiteral("/user/") + username;
}

// The address lands inside the parentheses of a Markdown link, where a raw space would break the
// link; for a linkable profile renderStatus() passes the percent-encoded form.
QString LastFMSettingsPage::importantMarkdown(const QString &profileAddress)
{
    return QStringLiteral("**Please note:** It's impossible to delete scrobbles (recognized tracks) via the Last.fm "
                          "API. That's a limitation of the API. If you want to remove a scrobble, you'll need to do "
                          "that manually in [your Last.fm profile](")
        + profileAddress + QStringLiteral("), sorry.");
}

QString LastFMSettingsPage::pageTitle(const ChannelInstance &) const
{
    return title();
}

QString LastFMSettingsPage::enableText(const ChannelInstance &) const
{
    return enableLabel();
}

// Both arguments go unused, as these sections depend on the model's state alone.
void LastFMSettingsPage::renderPage(const ChannelInstance &, const ChannelPageInputs &)
{
    renderStatus();
}

void LastFMSettingsPage::pageAppeared()
{
    m_model->appear();
}

// Repeats the starting check instead of reading the session here, so the store remains the one
// source of the authorization status.
void LastFMSettingsPage::keychainChanged()
{
    m_model->appear();
}

// Derives the whole display from the model and keeps nothing between calls, so it may run at any
// time and repeatedly. It must not send actions or otherwise cause changed(), since that signal
// leads straight back here.
void LastFMSettingsPage::renderStatus()
{
    using LastFMAuth = LastFMAuthFeature;
    // A reference into the store's state; the failed and authorized pointers below point into the
    // same value and are good for this one pass.
    const LastFMAuth::AuthStatus &status = m_model->store().state().status;
    const auto *failed = std::get_if<LastFMAuth::Failed>(&status);
    const auto *authorized = std::get_if<LastFMAuth::Authorized>(&status);
    const bool requesting = std::holds_alternative<LastFMAuth::RequestingToken>(status);
    const bool exchanging = std::holds_alternative<LastFMAuth::ExchangingToken>(status);

    // Without an API account nothing can be signed: the sign-in waits for one.
    const bool signs = m_model->hasAPIAccount();
    // With no built-in and no stored account, this section shows its entry half and the
    // authorization sections are hidden. Once an account is stored, the stored row and the part
    // matching the status appear.
    m_apiAccount->setVisible(m_model->asksForAPIAccount());
    m_apiEntry->setVisible(!signs);
    m_apiStored->setVisible(signs);
    showMessage(m_apiFailure, m_model->apiAccountFailure());
    // A failed attempt returns to the sign-in section, so the error stands above the button that
    // starts the next try.
    m_signIn->setVisible(signs && (std::holds_alternative<LastFMAuth::Idle>(status) || failed));
    showMessage(m_authFailure, failed ? std::optional<QString>(failed->error) : std::nullopt);
    m_progress->setVisible(signs && (requesting || exchanging));
    // Set on each pass, even while the row is hidden; it matters in the two states that show the
    // row.
    m_progressLabel->setText(exchanging ? completing() : connecting());
    m_waiting->setVisible(signs && std::holds_alternative<LastFMAuth::WaitingForBrowser>(status));
    m_account->setVisible(signs && authorized);
    m_automatic->setVisible(signs && authorized);
    m_important->setVisible(signs && authorized);

    if (authorized) {
        // The name comes from Last.fm: shown escaped, linked only when it makes a web address.
        const QString address = profileAddress(m_website, authorized->username);
        const QUrl profile(address);
        const QString link = profile.toString(QUrl::FullyEncoded);
        // Validity alone is not enough: a text without a scheme, such as "site/user/rj", parses as
        // a valid relative URL with an empty host and would be a dead link.
        const bool linked = profile.isValid() && !profile.host().isEmpty();
        // The two-argument arg() fills both markers in one pass, so a sequence such as %20 in the
        // encoded link is not mistaken for a marker.
        label_text::setText(m_accountName, linked ? QStringLiteral("<a href=\"%1\">%2</a>")
                                            .arg(link.toHtmlEscaped(), authorized->username.toHtmlEscaped())
                                      : authorized->username.toHtmlEscaped());
        m_note->setMarkdown(importantMarkdown(linked ? link : address));
    }
    const TestConnectionState &test = m_model->testState();
    // Success is shown on the button and failure in the label below; an idle test shows neither.
    PageWidgets::showTestOutcome(m_test, test.kind == TestConnectionState::Kind::succeeded);
    showMessage(m_testFailure,
        test.kind == TestConnectionState::Kind::failed ? std::optional<QString>(test.message) : std::nullopt);
}

} // namespace tunestead

#include "moc_lastfm_settings_page.cpp"
