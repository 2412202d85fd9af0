/*
 * Shows one of two panels, token entry or connected account, depending on whether the model holds
 * a stored username. Edits in the field and clicks on the buttons go to the model, whose `changed`
 * signal leads back to `refresh()`, which redraws both panels from the model's state. No handler
 * here changes a label or a panel directly after an action. The view itself remembers just what
 * was last announced, so that repeated refreshes stay quiet.
 */
#include "app/ui/channel_pages/token_authorization_view.h"

#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/page_widgets.h"
#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/keyring_notice.h"
#include "app/ui/focus_chain.h"
#include "app/ui/label_text.h"
#include "basics/view_extensions/announcement.h"
#include "basics/view_extensions/view_extensions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

namespace {

constexpr int kTokenViewSpacing = 12;

QLabel *wrappingLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    return label;
}

// Gives the button actions a task that ends at once, for when the model is gone: both branches of
// their conditional must yield a `QCoro::Task<void>`.
QCoro::Task<void> nothingToAwait()
{
    co_return;
}

} // namespace

QString TokenAuthorizationView::checkmarked(const QString &text)
{
    // U+FE0E after the check mark asks for its text form, so it is drawn like the label's letters
    // and not as a coloured emoji.
    return QStringLiteral("\u2714\uFE0E ") + text;
}

// `model` must not be null and is not owned: the connections and `refresh()` use it without a
// check. The widgets have to exist before the first `refresh()`, which writes to nearly all of
// them.
TokenAuthorizationView::TokenAuthorizationView(
    TokenCredentialsModel *model, TokenCredentialsModel::Validate validate, QWidget *parent, Labels labels)
    : QWidget(parent)
    , m_model(model)
    , m_labels(std::move(labels))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_entry = new QWidget(this);
    m_entry->setObjectName(QStringLiteral("tokenEntry"));
    auto *entry = new QVBoxLayout(m_entry);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(kTokenViewSpacing);
    m_intro = wrappingLabel(m_entry);
    m_intro->setObjectName(QStringLiteral("introduction"));
    m_intro->setTextFormat(Qt::MarkdownText);
    PageWidgets::openLinks(m_intro);
    entry->addWidget(m_intro);
    entry->addWidget(new KeyringNotice(m_entry));
    m_tokenField = new QLineEdit(m_entry);
    m_tokenField->setObjectName(QStringLiteral("tokenField"));
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setPlaceholderText(m_labels.field);
    // The placeholder disappears once something is typed; the accessible name keeps the field
    // named for a screen reader.
    m_tokenField->setAccessibleName(m_labels.field);
    entry->addWidget(m_tokenField);
    auto *saveRow = new QHBoxLayout;
    m_save = new AsyncButton(m_labels.save, m_entry);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setProminent(true);
    m_saveError = ChannelPageFrame::makeErrorLabel(m_entry, QStringLiteral("saveError"));
    saveRow->addWidget(m_save, 0, Qt::AlignLeft | Qt::AlignVCenter);
    saveRow->addWidget(m_saveError, 1, Qt::AlignVCenter);
    entry->addLayout(saveRow);
    layout->addWidget(m_entry);

    m_connected = new QWidget(this);
    m_connected->setObjectName(QStringLiteral("connected"));
    auto *connected = new QVBoxLayout(m_connected);
    connected->setContentsMargins(0, 0, 0, 0);
    connected->setSpacing(kTokenViewSpacing);
    auto *accountRow = new QHBoxLayout;
    m_connectedLabel = new QLabel(m_connected);
    label_text::setMarkedText(m_connectedLabel, checkmarked(connectedAsLabel()));
    m_account = new QLabel(m_connected);
    m_account->setObjectName(QStringLiteral("account"));
    // Plain text shows a username such as "<b>x</b>" literally; `setAccountText()` switches the
    // format when it supplies markup.
    m_account->setTextFormat(Qt::PlainText);
    PageWidgets::openLinks(m_account);
    accountRow->addWidget(m_connectedLabel);
    accountRow->addStretch(1);
    accountRow->addWidget(m_account);
    connected->addLayout(accountRow);
    auto *buttons = new QHBoxLayout;
    m_test = new AsyncButton(testLabel(), m_connected);
    m_test->setObjectName(QStringLiteral("testButton"));
    m_disconnect = new AsyncButton(disconnectLabel(), m_connected);
    m_disconnect->setObjectName(QStringLiteral("disconnectButton"));
    flatUntilFocused(m_disconnect->button());
    buttons->addWidget(m_test, 0, Qt::AlignVCenter);
    buttons->addWidget(m_disconnect, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    connected->addLayout(buttons);
    m_connectedError = ChannelPageFrame::makeErrorLabel(m_connected, QStringLiteral("connectedError"));
    connected->addWidget(m_connectedError);
    layout->addWidget(m_connected);

    // `textEdited` reports the user's edits but not `setText()`, so the write in `refresh()` does
    // not come back to the model as input.
    connect(m_tokenField, &QLineEdit::textEdited, m_model, &TokenCredentialsModel::setTokenInput);
    // An action can outlive the model, so each one tests this pointer when it runs. The lambdas
    // are not coroutines themselves: `validate` is copied into the model's coroutine, and a
    // running task does not depend on the captures.
    const QPointer<TokenCredentialsModel> target(m_model);
    m_save->setAction(
        [target, validate]() -> QCoro::Task<void> { return target ? target->saveToken(validate) : nothingToAwait(); });
    m_test->setAction([target, validate]() -> QCoro::Task<void> {
        return target ? target->testConnection(validate) : nothingToAwait();
    });
    m_disconnect->setAction(
        [target]() -> QCoro::Task<void> { return target ? target->disconnect() : nothingToAwait(); });
    connect(m_model, &TokenCredentialsModel::changed, this, &TokenAuthorizationView::refresh);
    // The model may already hold an account or a failure, and `changed` reports later changes
    // only.
    refresh();
}

void TokenAuthorizationView::setIntroduction(const QString &markdown)
{
    label_text::setText(m_intro, markdown);
}

// The function receives the username as stored, so it must escape it before placing it in markup.
// An empty function brings back plain text.
void TokenAuthorizationView::setAccountText(std::function<QString(const QString &)> richText)
{
    m_accountText = std::move(richText);
    m_account->setTextFormat(m_accountText ? Qt::RichText : Qt::PlainText);
    refresh();
}

void TokenAuthorizationView::refresh()
{
    const ChannelValidationState &state = m_model->validationState();
    // The message counts only in the failed state. The username then decides where it goes: beside
    // the save button without an account, below the test and disconnect buttons with one.
    const std::optional<QString> failure = state.isFailed() ? std::optional<QString>(state.message) : std::nullopt;
    const std::optional<QString> &username = m_model->storedUsername();
    // Focus in the part that goes moves to the one that comes: the field after a disconnect,
    // "Test Connection" after a save.
    if (username)
        focus_chain::showInstead(m_connected, m_entry);
    else
        focus_chain::showInstead(m_entry, m_connected);

    // While the user types, both texts are equal and the field is left alone, since `setText()`
    // would move the cursor to the end. After a successful save the model's input is empty, they
    // differ, and the field is cleared.
    if (m_tokenField->text() != m_model->tokenInput())
        m_tokenField->setText(m_model->tokenInput());
    m_save->setText(state.kind == ChannelValidationState::Kind::validating ? validatingLabel() : m_labels.save);
    m_save->setAllowed(m_model->canSave());
    ChannelPageFrame::showMessage(m_saveError, username ? std::nullopt : failure);

    if (!username)
        m_account->clear();
    else
        label_text::setText(m_account, m_accountText ? m_accountText(*username) : *username);
    m_test->setText(
        state.kind == ChannelValidationState::Kind::testSucceeded ? checkmarked(connectionOKLabel()) : testLabel());
    ChannelPageFrame::showMessage(m_connectedError, username ? failure : std::nullopt);

    // The focus moves on or stays on the button: the change itself is told.
    if (m_toldConnected && *m_toldConnected != username.has_value() && username)
        announce(this, connectedAsLabel() + u' ' + *username);
    else if (failure && failure != m_toldFailure)
        announce(this, *failure);
    // Recorded after the comparison above. On the first refresh `m_toldConnected` is empty, so an
    // account that was already there is not announced; a later change from false to true is. A
    // failure that stays while the user types is told once, but a refresh without failure in
    // between resets it, so the same message is told again after a second attempt.
    m_toldConnected = username.has_value();
    m_toldFailure = failure;
}

} // namespace tunestead

#include "moc_token_authorization_view.cpp"
