#pragma once

#include "kit/async/cancellation.h"

#include <QLabel>

#include <memory>

namespace tunestead {

class KeychainStore;

/// Said above a field that takes a secret, before anything is typed: where there is no keyring,
/// or it is locked, a save cannot work, and the user should know before typing a token. Hidden
/// while the keyring takes writes; follows the keyring as it comes, goes, unlocks or locks.
class KeyringNotice : public QLabel
{
    Q_OBJECT

public:
    /// Over the channels' keychain store of the dependency container in force.
    explicit KeyringNotice(QWidget *parent);
    KeyringNotice(std::shared_ptr<KeychainStore> store, QWidget *parent);
    ~KeyringNotice() override;

    /// What to say about `store` now; empty while it takes writes (or is still being read).
    static QString message(const KeychainStore *store);

    void refresh();

private:
    std::shared_ptr<KeychainStore> m_store;
    CancellationSource m_lifetime;
};

} // namespace tunestead
