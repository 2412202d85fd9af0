/*
 * Builds the errors of the keyring code, each from a named function that fixes the code and the
 * wording. An error carries two texts: a message that tells the user what happened and often what
 * to do, and a description that adds the caller's detail where there is one. Different situations
 * share a code, Locked above all, so the code alone does not tell them apart. Functions that take
 * a keyring name work without one too.
 */
#include "kit/keychain/keychain_error.h"

namespace tunestead {

// m_what is made from the member m_description, as the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so m_description must be declared
// before m_what.
KeychainError::KeychainError(Code code, QString message, QString description)
    : m_code(code)
    , m_message(std::move(message))
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

KeychainError KeychainError::unavailable(const QString &description)
{
    // The detail goes into the description only; the message keeps to advice the user can act on.
    return { Code::Unavailable,
        QStringLiteral("No Secret Service is available: install and unlock GNOME Keyring, KWallet or KeePassXC "
                       "to store credentials."),
        QStringLiteral("No Secret Service is available: ") + description };
}

KeychainError KeychainError::locked(const QString &description, const std::optional<QString> &keyring)
{
    // A missing name and an empty one are treated alike, so no text ever shows a pair of empty
    // quotes.
    if (keyring && !keyring->isEmpty()) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside a keyring's name
        // stays as it is. "Login" and "no prompt" give: The keyring "Login" is locked: no prompt.
        return { Code::Locked,
            QStringLiteral("The keyring \"%1\" is locked: unlock it to use the stored credentials.").arg(*keyring),
            QStringLiteral("The keyring \"%1\" is locked: %2").arg(*keyring, description) };
    }
    return { Code::Locked, QStringLiteral("The keyring is locked: unlock it to use the stored credentials."),
        QStringLiteral("The keyring is locked: ") + description };
}

namespace {

/// "The keyring" or "The keyring "Login"", as a message names it.
QString keyringName(const std::optional<QString> &keyring)
{
    // Callers append their text with + instead of another arg(), so percent signs in a name or a
    // description are left alone.
    return keyring && !keyring->isEmpty() ? QStringLiteral("The keyring \"%1\"").arg(*keyring)
                                          : QStringLiteral("The keyring");
}

} // namespace

// The code is Locked, not Cancelled, because what remains for the caller is a locked keyring; that
// the user cancelled is told in the texts only.
KeychainError KeychainError::unlockCancelled(const QString &description, const std::optional<QString> &keyring)
{
    const QString name = keyringName(keyring);
    return { Code::Locked,
        name + QStringLiteral(" stays locked: its unlock was cancelled. Unlock the keyring to use the stored "
                              "credentials."),
        name + QStringLiteral(" stays locked, its unlock was cancelled: ") + description };
}

// Also Locked although the keyring is open: the credentials cannot be read in either case, and the
// remedy again goes through unlocking.
KeychainError KeychainError::accessNotGranted(const QString &description, const std::optional<QString> &keyring)
{
    const QString name = keyringName(keyring);
    return { Code::Locked,
        name + QStringLiteral(" is open but has not let this program read the stored credentials: unlock the "
                              "keyring and allow the access it asks for."),
        name + QStringLiteral(" has not granted access: ") + description };
}

// Differs from accessNotGranted() in that the request was turned down, so the message names the
// choice that brings the question up again.
KeychainError KeychainError::accessRefused(const QString &description, const std::optional<QString> &keyring)
{
    const QString name = keyringName(keyring);
    return { Code::Locked,
        name + QStringLiteral(" is open, but its request to let this program read the stored credentials was "
                              "refused: choose \"Unlock the keyring\" and allow the access it asks for."),
        name + QStringLiteral(" refused access: ") + description };
}

KeychainError KeychainError::accessRefusedForGood(
    const QString &description, const std::optional<QString> &keyring, bool othersLocked)
{
    const QString name = keyringName(keyring);
    // Held in a variable, not returned at once, because one more field has to be set after
    // construction.
    KeychainError error { Code::Locked,
        name
            + QStringLiteral(" is open, but refuses this program the stored credentials without asking: it keeps the "
                             "refusal it was told to remember (\"Deny All & Future\") for as long as this program "
                             "runs, also when it is locked and opened again. Start this program again, or the "
                             "keyring's own program, and allow the access it then asks for."),
        name + QStringLiteral(" refuses access without asking: ") + description };
    // Asking again is of use only if other keyrings are locked, since this one refuses without a
    // prompt. The other functions here leave the field at its default.
    error.m_canAskAgain = othersLocked;
    return error;
}

// An unanswered prompt leaves the keyring as locked as a cancelled one does, hence the same code
// with different wording.
KeychainError KeychainError::promptUnanswered(const QString &description, const std::optional<QString> &keyring)
{
    const QString name = keyringName(keyring);
    return { Code::Locked,
        name + QStringLiteral(" stays locked: its unlock got no answer in time. Unlock the keyring to use the "
                              "stored credentials."),
        name + QStringLiteral(" stays locked, its prompt got no answer in time: ") + description };
}

// Unavailable rather than Locked: without a reply, nothing is known about the keyring's state.
KeychainError KeychainError::notAnswering(const QString &description, const std::optional<QString> &keyring)
{
    const QString name = keyringName(keyring);
    return { Code::Unavailable,
        name + QStringLiteral(" did not answer: if it shows a dialog, answer it; otherwise unlock the keyring "
                              "or start it again."),
        name + QStringLiteral(" did not answer: ") + description };
}

// Cancelled, since a store that needed a new keyring ended without one. The message asks the user
// to save again, because the credentials were not kept.
KeychainError KeychainError::noKeyring(const QString &description)
{
    return { Code::Cancelled,
        QStringLiteral("No keyring was created, so the credentials could not be stored: save them again and create "
                       "the keyring when asked."),
        QStringLiteral("No keyring was created: ") + description };
}

KeychainError KeychainError::cancelled(const QString &description)
{
    return { Code::Cancelled, QStringLiteral("The keyring request was cancelled."),
        QStringLiteral("The keyring request was cancelled: ") + description };
}

// Takes no detail, so the description is a fixed text without the colon that the others end their
// introduction with.
KeychainError KeychainError::interactionNotAllowed()
{
    return { Code::InteractionNotAllowed, QStringLiteral("Interaction with the keyring is not allowed."),
        QStringLiteral("Interaction with the keyring is not allowed") };
}

KeychainError KeychainError::itemNotFound(const QString &service, const QString &account)
{
    // The parameters come as service, account but the text names the account first, so arg() takes
    // them in reverse. Service "s" and account "a" give: No keychain item for account "a" of
    // service "s".
    return { Code::ItemNotFound, QStringLiteral("The item cannot be found in the keyring."),
        QStringLiteral("No keychain item for account \"%1\" of service \"%2\"").arg(account, service) };
}

KeychainError KeychainError::decodeFailed(const QString &service, const QString &account)
{
    // The item exists but its bytes are not valid text, which keeps this apart from
    // itemNotFound(). The account is again filled in before the service.
    return {
        Code::DecodeFailed, QStringLiteral("Unable to convert the retrieved item to a String value"),
        QStringLiteral("The keychain item for account \"%1\" of service \"%2\" is not UTF-8 text").arg(account, service)
    };
}

// The one function here that puts the caller's detail into the message as well, as there is no
// more specific advice to give. Pass only text that may be shown to the user.
KeychainError KeychainError::failed(const QString &detail)
{
    return { Code::Failed, QStringLiteral("The keyring reported an error: ") + detail,
        QStringLiteral("The Secret Service reported an error: ") + detail };
}

} // namespace tunestead
