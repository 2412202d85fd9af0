#pragma once

#include "kit/async/error_description.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace tunestead {

/// A failure of the keychain item store: a message to show the user and a plain description
/// for the logs. Neither ever carries a secret value.
class KeychainError : public std::exception, public DescribedError
{
public:
    enum class Code
    {
        /// No Secret Service could be reached (no D-Bus session, no provider, no answer).
        Unavailable,
        /// The keyring holding the items is locked and was not unlocked.
        Locked,
        /// The user dismissed the keyring's prompt.
        Cancelled,
        /// The store refused to touch the keyring (also the failure-injection switches' error).
        InteractionNotAllowed,
        /// No item is stored under that service and account.
        ItemNotFound,
        /// The item's data is not UTF-8 text.
        DecodeFailed,
        /// Any other error the Secret Service reported.
        Failed,
    };

    KeychainError(Code code, QString message, QString description);

    static KeychainError unavailable(const QString &description);
    /// `keyring` is the locked keyring's label, when known.
    static KeychainError locked(const QString &description, const std::optional<QString> &keyring = std::nullopt);
    /// The user dismissed the keyring's unlock prompt: Locked, saying so and what to do.
    static KeychainError unlockCancelled(const QString &description, const std::optional<QString> &keyring);
    /// The keyring is open but has not granted this program the items' secrets (KeePassXC's
    /// "Access Request"): Locked, saying so and what to do.
    static KeychainError accessNotGranted(const QString &description, const std::optional<QString> &keyring);
    /// The keyring is open and the user refused this program's request to read the items in it:
    /// Locked, saying so and what to do.
    static KeychainError accessRefused(const QString &description, const std::optional<QString> &keyring);
    /// The keyring is open and refuses this program's request to read the items in it at once,
    /// showing no dialog, as its user told it to remember (KeePassXC's "Deny All & Future"):
    /// Locked, saying what still works. Asking again cannot help, unless `othersLocked` (another
    /// keyring stayed locked, and unlocking it still can).
    static KeychainError accessRefusedForGood(
        const QString &description, const std::optional<QString> &keyring, bool othersLocked);
    /// The keyring's unlock prompt got no answer in time and was closed: Locked.
    static KeychainError promptUnanswered(const QString &description, const std::optional<QString> &keyring);
    /// The Secret Service is there but did not answer in time (a dialog of its own left open).
    /// `keyring` is the label of a locked keyring it may be asking about, when known.
    static KeychainError notAnswering(
        const QString &description, const std::optional<QString> &keyring = std::nullopt);
    /// The Secret Service has no keyring to store into, and creating one was cancelled.
    static KeychainError noKeyring(const QString &description);
    static KeychainError cancelled(const QString &description);
    static KeychainError interactionNotAllowed();
    static KeychainError itemNotFound(const QString &service, const QString &account);
    static KeychainError decodeFailed(const QString &service, const QString &account);
    static KeychainError failed(const QString &detail);

    Code code() const { return m_code; }
    /// Whether asking the keyring again (its unlock, its access request) can help.
    bool canAskAgain() const { return m_canAskAgain; }
    /// The user-facing English text.
    QString message() const { return m_message; }
    /// A plain text for logs.
    QString description() const override { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Code m_code;
    bool m_canAskAgain = true;
    QString m_message;
    QString m_description;
    QByteArray m_what;
};

} // namespace tunestead
