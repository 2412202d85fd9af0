/*
 * Supplies the base notice with its store, injected or given.
 */
#include "app/ui/channel_pages/keyring_notice.h"

#include "app/channels/channel_keychain.h"
#include "kit/deps/dependency_scope.h"

namespace tunestead {

// Resolves the store once; later container changes do not reach this notice.
KeyringNotice::KeyringNotice(QWidget *parent)
    : KeyringNotice(dependency<ChannelKeychainStore>(), parent)
{
}

KeyringNotice::KeyringNotice(std::shared_ptr<KeychainStore> store, QWidget *parent)
    : KeyringStatusNotice(std::move(store), parent)
{
}

} // namespace tunestead

#include "moc_keyring_notice.cpp"
