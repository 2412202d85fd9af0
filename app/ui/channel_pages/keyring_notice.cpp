#include "app/ui/channel_pages/keyring_notice.h"

#include "app/channels/channel_keychain.h"
#include "kit/deps/dependency_scope.h"
#include "kit/keychain/keychain_store.h"

#include <QPointer>

namespace tunestead {

namespace {

QCoro::Task<void> follow(std::shared_ptr<KeychainStore> store, QPointer<KeyringNotice> notice, CancellationToken token)
{
    for (;;) {
        QCoro::Task<bool> waiting = store->changed(token);
        const bool changed = co_await std::move(waiting);
        if (!changed || !notice)
            co_return;
        notice->refresh();
    }
}

} // namespace

KeyringNotice::KeyringNotice(QWidget *parent)
    : KeyringNotice(dependency<ChannelKeychainStore>(), parent)
{
}

KeyringNotice::KeyringNotice(std::shared_ptr<KeychainStore> store, QWidget *parent)
    : QLabel(parent)
    , m_store(std::move(store))
{
    setObjectName(QStringLiteral("keyringNotice"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    refresh();
    if (m_store) {
        // Not spawned: the keyring may stay away for as long as the program runs.
        QCoro::Task<void> following = follow(m_store, this, m_lifetime.token());
        Q_UNUSED(following);
    }
}

KeyringNotice::~KeyringNotice()
{
    m_lifetime.cancel();
}

QString KeyringNotice::message(const KeychainStore *store)
{
    if (!store)
        return KeychainError::unavailable(QStringLiteral("no keychain store")).message();
    if (store->status() != KeychainStatus::Unavailable)
        return {};
    const std::optional<KeychainError> error = store->unavailableError();
    return error ? error->message() : KeychainError::unavailable(QStringLiteral("no keychain store")).message();
}

void KeyringNotice::refresh()
{
    const QString said = message(m_store.get());
    setText(said);
    setVisible(!said.isEmpty());
}

} // namespace tunestead

#include "moc_keyring_notice.cpp"
