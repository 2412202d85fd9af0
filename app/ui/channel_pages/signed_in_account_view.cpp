/*
 * Builds the account block of a settings page and keeps its test button and error labels in step
 * with a `ConnectionTestModel`. A click on the test button runs the model's test with the check
 * given at construction, and the model's `changed` signal leads to `showTest`, which redraws from
 * the model's state alone. Disconnecting is not carried out here: the click resets the test and
 * emits a signal, and a refusal comes back through `showDisconnectError`.
 */
#include "app/ui/channel_pages/signed_in_account_view.h"

#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/channel_page_frame.h"
#include "app/ui/channel_pages/social_page_support.h"
#include "app/ui/channel_pages/token_authorization_view.h"
#include "app/ui/label_text.h"
#include "basics/view_extensions/view_extensions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

namespace {

// Finishes at once when awaited. The button's action has to return a task even when the model is
// gone, and this is that task.
QCoro::Task<void> nothing()
{
    co_return;
}

} // namespace

SignedInAccountView::SignedInAccountView(ConnectionTestModel *test, ConnectionTestModel::Check check, QWidget *parent)
    : QWidget(parent)
    , m_testModel(test)
{
    setObjectName(QStringLiteral("connectedAccount"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *accountRow = new QHBoxLayout;
    auto *connectedAs = new QLabel(this);
    label_text::setMarkedText(connectedAs, TokenAuthorizationView::checkmarked(TokenAuthorizationView::connectedAsLabel()));
    accountRow->addWidget(connectedAs);
    accountRow->addStretch(1);
    m_account = SocialPostPage::makeLinkLabel(this, QStringLiteral("account"));
    accountRow->addWidget(m_account);
    layout->addLayout(accountRow);

    auto *buttons = new QHBoxLayout;
    m_test = new AsyncButton(TokenAuthorizationView::testLabel(), this);
    m_test->setObjectName(QStringLiteral("testButton"));
    m_disconnect = new QPushButton(TokenAuthorizationView::disconnectLabel(), this);
    m_disconnect->setObjectName(QStringLiteral("disconnectButton"));
    flatUntilFocused(m_disconnect);
    buttons->addWidget(m_test, 0, Qt::AlignVCenter);
    buttons->addWidget(m_disconnect, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    m_testError = ChannelPageFrame::makeErrorLabel(this, QStringLiteral("testError"));
    layout->addWidget(m_testError);
    m_disconnectError = ChannelPageFrame::makeErrorLabel(this, QStringLiteral("disconnectError"));
    layout->addWidget(m_disconnectError);

    // The view does not own the model, so the action holds a guarded pointer and its own copy of
    // `check` instead of reaching through `this`.
    const QPointer<ConnectionTestModel> target(m_testModel);
    m_test->setAction([target, check]() -> QCoro::Task<void> { return target ? target->test(check) : nothing(); });
    // The reset comes before the signal, so slots of `disconnectClicked` no longer find the old
    // test result in the model.
    connect(m_disconnect, &QPushButton::clicked, this, [this] {
        m_testModel->reset();
        Q_EMIT disconnectClicked();
    });
    connect(m_testModel, &ConnectionTestModel::changed, this, &SignedInAccountView::showTest);
    // The model may already hold a result when the view is built, and no `changed` signal would
    // announce it.
    showTest();
}

void SignedInAccountView::showAccount(const QString &handle, const QUrl &profile)
{
    // Tab reaches the link alone: it says what the label before it draws.
    label_text::setText(
        m_account, SocialPostPage::link(profile, handle, TokenAuthorizationView::connectedAsLabel()));
}

void SignedInAccountView::showDisconnectError(const std::optional<QString> &message)
{
    ChannelPageFrame::showMessage(m_disconnectError, message);
}

// Success marks the button's caption and a failure fills the error label. In the other states the
// plain caption returns and the label gets no message, so an old result does not linger.
void SignedInAccountView::showTest()
{
    const TestConnectionState &state = m_testModel->state();
    m_test->setText(state.kind == TestConnectionState::Kind::succeeded
            ? TokenAuthorizationView::checkmarked(TokenAuthorizationView::connectionOKLabel())
            : TokenAuthorizationView::testLabel());
    ChannelPageFrame::showMessage(m_testError,
        state.kind == TestConnectionState::Kind::failed ? std::optional<QString>(state.message) : std::nullopt);
}

} // namespace tunestead

#include "moc_signed_in_account_view.cpp"
