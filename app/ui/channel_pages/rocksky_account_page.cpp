#include "app/ui/channel_pages/rocksky_account_page.h"

#include "app/ui/channel_pages/async_button.h"
#include "app/ui/channel_pages/page_widgets.h"
#include "basics/markdown_extras/markdown_view.h"
#include "kit/async/spawn.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunestead {

RockskyAccountPage::RockskyAccountPage(
    ChannelInstance instance, Send send, ChannelPageEnvironment environment, QString hintMarkdown, QWidget *parent)
    : ChannelPageFrame(instance, send, std::move(environment), std::move(hintMarkdown), parent)
{
    m_account = new RockskyAccountModel(
        instance.instanceID, [this] { this->send(ChannelsTabFeature::AuthCompleted {}); }, this);
    connect(m_account, &RockskyAccountModel::changed, this, [this] { renderAccount(); });
}

QWidget *RockskyAccountPage::disconnectButton() const
{
    return m_disconnect;
}

void RockskyAccountPage::addAccountSections()
{
    m_entrySection = addSection(authorization());
    m_entrySection->setObjectName(QStringLiteral("keyEntrySection"));
    QVBoxLayout *entry = sectionLayout(m_entrySection);
    m_entryPrompt = PageWidgets::markdownText(QString(), m_entrySection, QStringLiteral("entryPrompt"));
    entry->addWidget(m_entryPrompt);
    m_keyField = new QLineEdit(m_entrySection);
    m_keyField->setObjectName(QStringLiteral("keyField"));
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(apiKey());
    m_keyField->setAccessibleName(apiKey());
    entry->addWidget(m_keyField);
    auto *saveRow = new QHBoxLayout;
    m_save = new AsyncButton(saveKey(), m_entrySection);
    m_save->setObjectName(QStringLiteral("saveKeyButton"));
    m_save->setProminent(true);
    saveRow->addWidget(m_save);
    m_entryFailure = makeErrorLabel(m_entrySection, QStringLiteral("entryFailure"));
    saveRow->addWidget(m_entryFailure, 1);
    saveRow->addStretch(0);
    saveRow->setAlignment(m_save, Qt::AlignLeft);
    entry->addLayout(saveRow);
    connect(m_keyField, &QLineEdit::textEdited, this, [this](const QString &text) { m_account->setTokenInput(text); });
    QPointer<RockskyAccountPage> self(this);
    m_save->setAction([self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        RockskyAccountModel *account = self->m_account;
        QCoro::Task<void> saving = account->saveToken(self->validator(), self->missingServerToSave());
        co_await std::move(saving);
    });

    m_connectedSection = addSection(authorization());
    m_connectedSection->setObjectName(QStringLiteral("connectedSection"));
    QVBoxLayout *connected = sectionLayout(m_connectedSection);
    m_accountName = new QLabel;
    m_accountName->setTextFormat(Qt::PlainText);
    connected->addWidget(PageWidgets::connectedRow(m_accountName, m_connectedSection));
    auto *buttons = new QHBoxLayout;
    m_test = new AsyncButton(PageWidgets::testConnection(), m_connectedSection);
    m_test->setObjectName(QStringLiteral("testButton"));
    buttons->addWidget(m_test);
    auto *disconnectButton = new QPushButton(PageWidgets::disconnect(), m_connectedSection);
    disconnectButton->setObjectName(QStringLiteral("disconnectButton"));
    m_disconnect = disconnectButton;
    buttons->addWidget(disconnectButton);
    buttons->addStretch(1);
    connected->addLayout(buttons);
    m_connectedFailure = makeErrorLabel(m_connectedSection, QStringLiteral("connectedFailure"));
    connected->addWidget(m_connectedFailure);
    m_test->setAction([self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        RockskyAccountModel *account = self->m_account;
        QCoro::Task<void> testing = account->testConnection(self->validator(), self->missingServerToTest());
        co_await std::move(testing);
    });
    connect(disconnectButton, &QPushButton::clicked, this,
        [this] { spawn(m_account->disconnect(), QStringLiteral("RockskyAccountPage.disconnect")); });

    m_automaticSection = addSection(automatic());
    m_automaticSection->setObjectName(QStringLiteral("automaticSection"));
    addOptionToggle(m_automaticSection, autoScrobble(), QStringLiteral("autoPublish"), BooleanOptionRule::onUnlessFalse);
}

bool RockskyAccountPage::showsAccount(const ChannelInstance &instance) const
{
    return instance.isEnabled;
}

void RockskyAccountPage::renderPage(const ChannelInstance &instance, const ChannelPageInputs &)
{
    m_account->setInstanceID(instance.instanceID);
    m_entryPrompt->setMarkdown(entryPromptMarkdown(instance));
    renderAccount();
}

void RockskyAccountPage::pageAppeared()
{
    m_account->loadStoredUsername();
}

void RockskyAccountPage::renderAccount()
{
    const RockskyAccountModel::State &state = m_account->state();
    const bool shown = showsAccount(instance());
    const bool connected = state.storedUsername.has_value();
    m_entrySection->setVisible(shown && !connected);
    m_connectedSection->setVisible(shown && connected);
    m_automaticSection->setVisible(shown && connected);

    if (m_keyField->text() != state.tokenInput)
        m_keyField->setText(state.tokenInput);
    const bool validatingNow = state.validationState.kind == ChannelValidationState::Kind::validating;
    m_save->setText(validatingNow ? validating() : saveKey());
    m_save->setAllowed(m_account->canSave());
    const std::optional<QString> failure = state.validationState.isFailed()
        ? std::optional<QString>(state.validationState.message)
        : std::nullopt;
    showMessage(m_entryFailure, failure);
    showMessage(m_connectedFailure, failure);
    m_accountName->setText(state.storedUsername.value_or(QString()));
    PageWidgets::showTestOutcome(
        m_test, state.validationState.kind == ChannelValidationState::Kind::testSucceeded);
}

} // namespace tunestead
