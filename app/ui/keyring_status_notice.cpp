#include "app/ui/keyring_status_notice.h"

#include "kit/keychain/keychain_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace tunestead {

namespace {

QCoro::Task<void> follow(
    std::shared_ptr<KeychainStore> store, QPointer<KeyringStatusNotice> notice, CancellationToken token)
{
    for (;;) {
        QCoro::Task<bool> waiting = store->changed(token);
        const bool changed = co_await std::move(waiting);
        if (!changed || !notice)
            co_return;
        notice->refresh();
        Q_EMIT notice->keyringChanged();
    }
}

int &unlocksUnderWay()
{
    static int count = 0;
    return count;
}

} // namespace

KeyringStatusNotice::KeyringStatusNotice(std::shared_ptr<KeychainStore> store, QWidget *parent)
    : QWidget(parent)
    , m_store(std::move(store))
{
    setObjectName(QStringLiteral("keyringNotice"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("keyringNoticeText"));
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label, 1);
    m_unlock = new QPushButton(QStringLiteral("Unlock the keyring"), this);
    m_unlock->setObjectName(QStringLiteral("unlockKeyring"));
    layout->addWidget(m_unlock, 0, Qt::AlignTop);
    // Alone (the message said elsewhere), the button keeps its own width.
    layout->addStretch();
    connect(m_unlock, &QPushButton::clicked, this, [this] {
        // Not spawned: the keyring's prompt may stay open for as long as the program runs.
        QCoro::Task<void> unlocking = unlock();
        Q_UNUSED(unlocking);
    });
    refresh();
    if (m_store) {
        // Not spawned, for the same reason: the keyring may stay away as long.
        QCoro::Task<void> following = follow(m_store, this, m_lifetime.token());
        Q_UNUSED(following);
    }
}

KeyringStatusNotice::~KeyringStatusNotice()
{
    m_lifetime.cancel();
}

QString KeyringStatusNotice::message(const KeychainStore *store)
{
    if (!store)
        return KeychainError::unavailable(QStringLiteral("no keychain store")).message();
    // Partly read too: the credentials a locked keyring of several holds wait on it.
    const KeychainStatus status = store->status();
    if (status != KeychainStatus::Unavailable && status != KeychainStatus::Partial)
        return {};
    const std::optional<KeychainError> error = store->unavailableError();
    return error ? error->message() : KeychainError::unavailable(QStringLiteral("no keychain store")).message();
}

bool KeyringStatusNotice::isUnlocking()
{
    return unlocksUnderWay() > 0;
}

bool KeyringStatusNotice::isLocked(const KeychainStore *store)
{
    if (!store || store->status() == KeychainStatus::Loading)
        return false;
    const std::optional<KeychainError> error = store->unavailableError();
    // No button that cannot work: a keyring that refuses at once, showing nothing, refuses again.
    return error && error->code() == KeychainError::Code::Locked && error->canAskAgain();
}

QString KeyringStatusNotice::text() const
{
    return m_label->text();
}

void KeyringStatusNotice::setMessageShown(bool shown)
{
    m_messageShown = shown;
    refresh();
}

void KeyringStatusNotice::refresh()
{
    const QString said = m_messageShown ? message(m_store.get()) : QString();
    const bool locked = isLocked(m_store.get());
    m_label->setText(said);
    m_label->setVisible(!said.isEmpty());
    m_unlock->setVisible(locked);
    m_unlock->setEnabled(!m_unlocking);
    setVisible(m_messageShown ? !said.isEmpty() : locked);
}

QCoro::Task<void> KeyringStatusNotice::unlock()
{
    const QPointer<KeyringStatusNotice> self(this);
    const std::shared_ptr<KeychainStore> store = m_store;
    if (!store || m_unlocking)
        co_return;
    m_unlocking = true;
    refresh();
    ++unlocksUnderWay();
    try {
        const CancellationToken lifetime = m_lifetime.token();
        co_await store->unlock(lifetime);
    } catch (const std::exception &) {
        // Still locked, or gone: the store's own error says why, and the notice shows it.
    }
    --unlocksUnderWay();
    if (!self)
        co_return;
    m_unlocking = false;
    refresh();
    Q_EMIT keyringChanged();
}

} // namespace tunestead

#include "moc_keyring_status_notice.cpp"
