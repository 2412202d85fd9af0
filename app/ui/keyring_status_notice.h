#pragma once

#include "kit/async/cancellation.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace tunestead {

class KeychainStore;

/// What a window says while the keyring cannot take writes, or only some of the credentials could
/// be read (a keyring of several stayed locked): the keyring's own message and, while it is locked,
/// "Unlock the keyring", which asks the keyring to unlock through its own prompt. A prompt the user
/// dismissed is their answer: the program asks again only when the button is pressed (or the user
/// saves or signs in). No button where asking again cannot work. Hidden while every keyring is
/// read, and while the first read is under way; follows the keyring as it comes, goes, unlocks or
/// locks.
class KeyringStatusNotice : public QWidget
{
    Q_OBJECT

public:
    KeyringStatusNotice(std::shared_ptr<KeychainStore> store, QWidget *parent);
    ~KeyringStatusNotice() override;

    /// What to say about `store` now; empty while every keyring is read (or still being read).
    static QString message(const KeychainStore *store);
    /// Whether the keyring, or one of several, stayed locked and asking it again can help.
    static bool isLocked(const KeychainStore *store);

    /// Whether an unlock asked through a notice waits on the keyring's prompt now.
    static bool isUnlocking();

    QString text() const;
    /// Only the button, for a window that says the keyring's message in its own words; the
    /// button then shows whenever a keyring stayed locked.
    void setMessageShown(bool shown);
    QPushButton *unlockButton() const { return m_unlock; }
    void refresh();

Q_SIGNALS:
    /// What the store can read has changed (it came, went, was unlocked or locked).
    void keyringChanged();

private:
    QCoro::Task<void> unlock();

    std::shared_ptr<KeychainStore> m_store;
    QLabel *m_label = nullptr;
    QPushButton *m_unlock = nullptr;
    bool m_messageShown = true;
    bool m_unlocking = false;
    CancellationSource m_lifetime;
};

} // namespace tunestead
