/*
 * Builds the Spotify settings page and keeps its widgets in step with a settings model. The
 * constructor creates every view once, stacked in titled sections, then wires inputs and buttons
 * to the model. User actions go into the model, and its changed signal comes back to showState,
 * which redraws from the model alone and decides which views are visible. The page therefore keeps
 * no sign-in or credential state of its own. showState uses nearly all the widgets without null
 * checks, so it may run only after the constructor has created them.
 */
#include "app/ui/channel_pages/spotify_settings_page.h"

#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/keyring_notice.h"
#include "app/ui/channel_pages/page_widgets.h"
#include "app/ui/channel_pages/spotify_settings_model.h"
#include "app/ui/label_text.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

namespace {

constexpr int kSpacing = 12;

// Links inside the text become usable through openLinks, so callers can pass Markdown links
// directly. The label belongs to the parent widget; the caller still has to put it into a layout.
QLabel *markdownLabel(const QString &markdown, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::MarkdownText);
    label_text::setText(label, markdown);
    label->setWordWrap(true);
    PageWidgets::openLinks(label);
    return label;
}

// The format is fixed to plain text, so a message shown here is never read as HTML, whatever
// characters it holds. The colour is set on a copy of the label's palette, because palette() gives
// only a const reference; setPalette applies it.
QLabel *colouredLabel(QWidget *parent, const QString &objectName, QColor colour)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The holder lets several widgets be shown or hidden with one setVisible call, which is how
// showState swaps views. Zero margins keep the column flush with the section around it. Its layout
// is always a QVBoxLayout, and the casts in the constructor rely on that.
QWidget *column(QWidget *parent, const QString &objectName)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(objectName);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    return holder;
}

QString guidePage()
{
    return ChannelPageFrame::documentationAddress(QStringLiteral("channel-spotify"));
}

const QColor kGreen(0x26, 0xa2, 0x69);
const QColor kRed(0xc0, 0x1c, 0x28);
const QColor kOrange(0xc6, 0x46, 0x00);

} // namespace

// Static because the constructor passes it to the base class, before any member of this class is
// initialised.
QString SpotifySettingsPage::hintText()
{
    return QStringLiteral(
        "When enabled, recognized tracks are enriched with Spotify data and show Spotify actions in the track menu.");
}

// The blank lines and the "1." to "3." prefixes are Markdown and make a numbered list. The bold
// marks open before the link and close after its bracket, so the address from guidePage must be
// joined in between the two literals for the whole sentence to stay bold.
QString SpotifySettingsPage::guideText()
{
    return QStringLiteral("Spotify changed its requirements for external apps (like Tunestead) in 2026. So to "
                          "continue, you need to:\n\n"
                          "1. Fill out a (very short) form over at Spotify\n"
                          "2. Copy & paste two blocks of text\n"
                          "3. Allow the app to connect to your Spotify account.\n\n"
                          "Easy peasy! **Follow the short guide with screenshots on our [Spotify documentation page](")
        + guidePage() + QStringLiteral(").**");
}

// toPercentEncoding escapes everything except letters, digits and - . _ ~, so a slash in the ID
// cannot start a new path segment: "a b/c" becomes a%20b%2Fc. The encoded bytes are plain ASCII,
// which makes fromLatin1 lossless. Strict parsing yields an invalid URL instead of a repaired one,
// and showState tests isValid before it makes a link.
QUrl SpotifySettingsPage::profileURL(const QString &userID)
{
    return QUrl(QStringLiteral("https://open.spotify.com/user/") + QString::fromLatin1(QUrl::toPercentEncoding(userID)),
        QUrl::StrictMode);
}

QString SpotifySettingsPage::enableText(const ChannelInstance &) const
{
    return QStringLiteral("Enable Spotify channel");
}

// The base class gets copies of instance and send first; only the model, created in the body,
// takes send by move. Base classes are initialised before the body runs, so the move cannot empty
// what the frame received.
SpotifySettingsPage::SpotifySettingsPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QWidget *parent)
    : ChannelPageFrame(instance, send, environment, hintText(), parent)
{
    setObjectName(QStringLiteral("spotifyPage"));
    // Parented to the page, so the model is deleted with it and needs no delete here.
    m_model = new SpotifySettingsModel(instance.instanceID, std::move(send), SpotifyAuthFeature {}, this);

    m_guide = markdownLabel(guideText(), sections());
    m_guide->setObjectName(QStringLiteral("guide"));
    // The guide stands between the enable section and the stages, outside any section.
    if (auto *layout = qobject_cast<QVBoxLayout *>(sections()->layout()))
        layout->addWidget(m_guide);

    // 1: the app's client credentials.
    m_credentials = addSection(QStringLiteral("1. API Credentials"));
    // The credentials section holds two columns, this one and the entry column below. showState
    // shows exactly one of them, depending on whether verified credentials exist.
    m_verified = column(m_credentials, QStringLiteral("verified"));
    auto *verifiedLabel = colouredLabel(m_verified, QStringLiteral("verifiedLabel"), kGreen);
    label_text::setMarkedText(verifiedLabel, QStringLiteral("\u2714 Spotify Client ID and Client Secret verified"));
    m_verified->layout()->addWidget(verifiedLabel);
    m_remove = new AsyncButton(QStringLiteral("Remove Credentials"), m_verified);
    m_remove->setObjectName(QStringLiteral("removeCredentials"));
    m_verified->layout()->addWidget(m_remove);
    m_removalError = makeErrorLabel(m_verified, QStringLiteral("removalError"));
    m_verified->layout()->addWidget(m_removalError);
    sectionLayout(m_credentials)->addWidget(m_verified);

    m_entry = column(m_credentials, QStringLiteral("entry"));
    m_entry->layout()->addWidget(markdownLabel(
        QStringLiteral("Enter your Spotify app's Client ID and Client Secret from the app you've created in the "
                       "[Spotify developer page](https://developer.spotify.com/dashboard). Need help with that? "
                       "[Read our guide.](")
            + guidePage() + u')',
        m_entry));
    m_entry->layout()->addWidget(new KeyringNotice(m_entry));
    m_clientID = new QLineEdit(m_entry);
    m_clientID->setObjectName(QStringLiteral("clientID"));
    // Both the ID and the secret are masked while typed. An empty field shows only its
    // placeholder, so the accessible name is set separately to keep the field identifiable once it
    // has text.
    m_clientID->setEchoMode(QLineEdit::Password);
    m_clientID->setPlaceholderText(QStringLiteral("Client ID"));
    m_clientID->setAccessibleName(QStringLiteral("Client ID"));
    m_entry->layout()->addWidget(m_clientID);
    m_clientSecret = new QLineEdit(m_entry);
    m_clientSecret->setObjectName(QStringLiteral("clientSecret"));
    m_clientSecret->setEchoMode(QLineEdit::Password);
    m_clientSecret->setPlaceholderText(QStringLiteral("Client Secret"));
    m_clientSecret->setAccessibleName(QStringLiteral("Client Secret"));
    m_entry->layout()->addWidget(m_clientSecret);
    // The button keeps its natural width (stretch 0) and the label takes the rest (stretch 1),
    // which gives a long failure message room to wrap beside the button.
    auto *verifyRow = new QHBoxLayout;
    verifyRow->setSpacing(kSpacing);
    m_verify = new AsyncButton(QStringLiteral("Verify"), m_entry);
    m_verify->setObjectName(QStringLiteral("verify"));
    m_verify->setProminent(true);
    verifyRow->addWidget(m_verify, 0, Qt::AlignVCenter);
    m_verificationLabel = colouredLabel(m_entry, QStringLiteral("verification"), kRed);
    verifyRow->addWidget(m_verificationLabel, 1, Qt::AlignVCenter);
    // QWidget::layout() returns a plain QLayout, which has no addLayout. The cast cannot fail here
    // because column() installed a QVBoxLayout.
    qobject_cast<QVBoxLayout *>(m_entry->layout())->addLayout(verifyRow);
    sectionLayout(m_credentials)->addWidget(m_entry);

    // 2: the account.
    m_account = addSection(QStringLiteral("2. Spotify Account"));
    m_connected = column(m_account, QStringLiteral("connected"));
    auto *accountRow = new QHBoxLayout;
    auto *connectedAs = colouredLabel(m_connected, QStringLiteral("connectedAs"), kGreen);
    label_text::setMarkedText(connectedAs, QStringLiteral("\u2714 Connected as"));
    // A wrapping label beside another in a row asks for far more height than it needs.
    connectedAs->setWordWrap(false);
    accountRow->addWidget(connectedAs);
    m_accountValue = new QLabel(m_connected);
    m_accountValue->setObjectName(QStringLiteral("account"));
    // Rich text because showState writes an HTML anchor into this label. Any name or ID put here
    // must be escaped first, or its characters would be read as markup.
    m_accountValue->setTextFormat(Qt::RichText);
    PageWidgets::openLinks(m_accountValue);
    accountRow->addWidget(m_accountValue, 1);
    qobject_cast<QVBoxLayout *>(m_connected->layout())->addLayout(accountRow);
    auto *buttons = new QHBoxLayout;
    m_test = new AsyncButton(QStringLiteral("Test Connection"), m_connected);
    m_test->setObjectName(QStringLiteral("testConnection"));
    m_disconnect = new AsyncButton(QStringLiteral("Disconnect"), m_connected);
    m_disconnect->setObjectName(QStringLiteral("disconnect"));
    buttons->addWidget(m_test);
    buttons->addWidget(m_disconnect);
    // The trailing stretch takes the spare width, so both buttons stay together at the left.
    buttons->addStretch(1);
    qobject_cast<QVBoxLayout *>(m_connected->layout())->addLayout(buttons);
    m_testError = makeErrorLabel(m_connected, QStringLiteral("testError"));
    m_connected->layout()->addWidget(m_testError);
    sectionLayout(m_account)->addWidget(m_connected);

    m_waiting = column(m_account, QStringLiteral("waiting"));
    auto *waitingText = new QLabel(QStringLiteral("Waiting for authorization\u2026"), m_waiting);
    // Uses a palette role instead of a fixed colour, so the muted text follows a change of theme.
    waitingText->setForegroundRole(QPalette::PlaceholderText);
    m_waiting->layout()->addWidget(waitingText);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_waiting);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_waiting->layout()->addWidget(m_cancel);
    // Without an alignment the vertical layout may widen the button to the full column; the
    // Connect button below is treated the same way.
    m_waiting->layout()->setAlignment(m_cancel, Qt::AlignLeft);
    sectionLayout(m_account)->addWidget(m_waiting);

    m_signIn = column(m_account, QStringLiteral("signIn"));
    m_signInError = colouredLabel(m_signIn, QStringLiteral("signInError"), kRed);
    m_signIn->layout()->addWidget(m_signInError);
    m_signIn->layout()->addWidget(new QLabel(QStringLiteral("Connect your Spotify account."), m_signIn));
    m_connect = new QPushButton(QStringLiteral("Connect with Spotify"), m_signIn);
    m_connect->setObjectName(QStringLiteral("connect"));
    m_connect->setDefault(true);
    m_signIn->layout()->addWidget(m_connect);
    m_signIn->layout()->setAlignment(m_connect, Qt::AlignLeft);
    sectionLayout(m_account)->addWidget(m_signIn);

    // 3: the notice while the account is missing.
    m_incomplete = addSection(QString());
    auto *notice = colouredLabel(m_incomplete, QStringLiteral("incomplete"), kOrange);
    notice->setText(
        QStringLiteral("\u26a0 Setup incomplete \u2014 connect your Spotify account to activate the channel."));
    sectionLayout(m_incomplete)->addWidget(notice);

    // The button actions below hold this guarded pointer, which turns null when the model is
    // destroyed, so an action started later does nothing. Each lambda reads its capture only
    // before the co_await suspends. Keep it so: captures live in the lambda object, not in the
    // coroutine's frame, and must not be read after a suspension the lambda might not survive.
    const QPointer<SpotifySettingsModel> model(m_model);
    // Typing travels from the field to the model. If the model then signals a change, showState
    // finds the field's text already equal and leaves it alone, so the round trip ends there and
    // the cursor does not jump.
    connect(m_clientID, &QLineEdit::textChanged, m_model, &SpotifySettingsModel::setClientIDInput);
    connect(m_clientSecret, &QLineEdit::textChanged, m_model, &SpotifySettingsModel::setClientSecretInput);
    m_verify->setAction([model]() -> QCoro::Task<void> {
        if (model)
            co_await model->verifyCredentials();
    });
    m_remove->setAction([model]() -> QCoro::Task<void> {
        if (model)
            co_await model->removeCredentials();
    });
    m_test->setAction([model]() -> QCoro::Task<void> {
        if (model)
            co_await model->testConnection();
    });
    m_disconnect->setAction([model]() -> QCoro::Task<void> {
        if (model)
            co_await model->disconnect();
    });
    connect(m_connect, &QPushButton::clicked, m_model, &SpotifySettingsModel::connectAccount);
    connect(m_cancel, &QPushButton::clicked, m_model, &SpotifySettingsModel::cancelSignIn);
    connect(m_model, &SpotifySettingsModel::changed, this, &SpotifySettingsPage::showState);
    // The signal only reports later changes, so the first state has to be drawn by hand, after the
    // last widget exists.
    showState();
}

// Both arguments go unused because showState reads what it needs from the model.
void SpotifySettingsPage::renderPage(const ChannelInstance &, const ChannelPageInputs &)
{
    showState();
}

// Nothing is drawn here; whatever the model changes and signals reaches the widgets through
// showState.
void SpotifySettingsPage::pageAppeared()
{
    m_model->appear();
}

void SpotifySettingsPage::keychainChanged()
{
    m_model->keychainChanged();
}

// Can be called at any time after construction and any number of times, since each call sets the
// widgets from the model's present state and not from what was shown before.
void SpotifySettingsPage::showState()
{
    using Kind = SpotifySettingsModel::Verification::Kind;
    const bool verified = m_model->hasVerifiedCredentials();
    const SpotifyAuthFeature::State &auth = m_model->auth();
    const bool connected = m_model->isConnected();
    // The token exchange after the browser's answer counts as waiting too, so the view does not
    // fall back to sign-in between the two steps.
    const bool waiting = std::holds_alternative<SpotifyAuthFeature::AwaitingBrowserAuth>(auth.status)
        || std::holds_alternative<SpotifyAuthFeature::ExchangingToken>(auth.status);

    // Without verified credentials only the entry column remains. With them but no account, the
    // account section and the setup notice both show; once connected, the notice goes.
    m_verified->setVisible(verified);
    m_entry->setVisible(!verified);
    m_account->setVisible(verified);
    m_incomplete->setVisible(verified && !connected);

    // The fields follow the model (emptied after a verification that succeeded).
    if (m_clientID->text() != m_model->clientIDInput())
        m_clientID->setText(m_model->clientIDInput());
    if (m_clientSecret->text() != m_model->clientSecretInput())
        m_clientSecret->setText(m_model->clientSecretInput());
    m_verify->setAllowed(m_model->canVerify());
    const SpotifySettingsModel::Verification &verification = m_model->verification();
    // The switch changes a copy, applied once below. Idle leaves the colour alone since the label
    // is empty then, and the other kinds each set their own, so no colour from an earlier result
    // survives.
    QPalette palette = m_verificationLabel->palette();
    switch (verification.kind) {
    case Kind::idle:
        m_verificationLabel->clear();
        break;
    case Kind::verifying:
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        m_verificationLabel->setText(QStringLiteral("Verifying\u2026"));
        break;
    case Kind::success:
        palette.setColor(QPalette::WindowText, kGreen);
        label_text::setMarkedText(m_verificationLabel, QStringLiteral("\u2714 Verified"));
        break;
    case Kind::failure:
        palette.setColor(QPalette::WindowText, kRed);
        label_text::setMarkedText(m_verificationLabel, QStringLiteral("\u2716 ") + verification.message);
        break;
    }
    m_verificationLabel->setPalette(palette);
    showMessage(m_removalError, m_model->removalError());

    // Connected wins over waiting, and waiting over sign-in, so exactly one of the three is chosen
    // for each state.
    m_connected->setVisible(connected);
    m_waiting->setVisible(!connected && waiting);
    m_signIn->setVisible(!connected && !waiting);
    // get_if gives null for any other status. The error therefore disappears as soon as the status
    // leaves Failed, for example when a new attempt starts.
    const auto *failed = std::get_if<SpotifyAuthFeature::Failed>(&auth.status);
    m_signInError->setText(failed ? QStringLiteral("\u2716 ") + failed->error : QString());
    m_signInError->setVisible(failed != nullptr);

    // A link needs a user ID. ID "u-1" with name "Ada" gives a link reading Ada, and with no name
    // the link reads u-1. Without an ID the name stands as plain text, and with neither the label
    // says "Connected". The name and ID are escaped since the label reads HTML.
    const QString name = auth.username.value_or(QString());
    const QUrl profile = auth.userID ? profileURL(*auth.userID) : QUrl();
    if (auth.userID && profile.isValid()) {
        const QString shown = name.isEmpty() ? *auth.userID : name;
        label_text::setText(m_accountValue, QStringLiteral("<a href=\"") + profile.toString(QUrl::FullyEncoded).toHtmlEscaped()
            + QStringLiteral("\">") + shown.toHtmlEscaped() + QStringLiteral("</a>"));
    } else {
        label_text::setText(m_accountValue, (name.isEmpty() ? QStringLiteral("Connected") : name).toHtmlEscaped());
    }
    // Success appears on the button itself and any other state restores its normal caption, so a
    // new test clears the tick. A failure goes to the label beneath instead; nullopt means there
    // is no message.
    const ChannelValidationState &test = m_model->connectionTestState();
    m_test->setText(test.kind == ChannelValidationState::Kind::testSucceeded ? QStringLiteral("\u2714 Connection OK")
                                                                             : QStringLiteral("Test Connection"));
    showMessage(m_testError, test.isFailed() ? std::optional<QString>(test.message) : std::nullopt);
}

} // namespace tunestead

#include "moc_spotify_settings_page.cpp"
