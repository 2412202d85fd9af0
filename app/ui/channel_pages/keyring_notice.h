#pragma once

#include "app/ui/keyring_status_notice.h"

namespace tunestead {

/// Said above a field that takes a secret, before anything is typed: where there is no keyring,
/// or it is locked, a save cannot work, and the user should know before typing a token (and can
/// ask to unlock it there).
class KeyringNotice : public KeyringStatusNotice
{
    Q_OBJECT

public:
    /// Over the channels' keychain store of the dependency container in force.
    explicit KeyringNotice(QWidget *parent);
    KeyringNotice(std::shared_ptr<KeychainStore> store, QWidget *parent);
};

} // namespace tunestead
