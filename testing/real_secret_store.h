#pragma once

#include "testing/private_session_bus.h"
#include "testing/private_x_display.h"

#include <QDBusConnection>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tunestead::testing {

/// One of the Secret Service stores users have, the real program, on a session bus and an X
/// display of the test's own (its dialogs are answered there as a user would), with its own
/// home, configuration and temporary folders: nothing of it reaches another test or the user's
/// own keyring. Needs the store's Debian package (scripts/setup installs them).
/// - `gnomeKeyring`: gnome-keyring-daemon with an unlocked "login" keyring; gcr's prompter draws
///   its unlock prompt.
/// - `keePassXC`: KeePassXC 2.7 with the Secret Service turned on and every other setting at its
///   default (so it confirms each client's first read and asks to unlock before a search), over a
///   throwaway database whose root group is exposed, open at start.
/// - `kWallet`: kwalletd5 with a wallet made once for the tests, closed at start.
class RealSecretStore
{
public:
    enum class Kind
    {
        gnomeKeyring,
        keePassXC,
        kWallet,
    };

    explicit RealSecretStore(Kind kind);
    ~RealSecretStore();
    RealSecretStore(const RealSecretStore &) = delete;
    RealSecretStore &operator=(const RealSecretStore &) = delete;

    /// The kind named `name` ("gnome-keyring", "keepassxc", "kwallet"); false when none is.
    static bool kindNamed(const QString &name, Kind &kind);

    /// Starts the bus, the display and the store; empty when it serves the Secret Service,
    /// otherwise why not (a missing package names what to install).
    QString start();
    /// Ends the store (not the bus or the display), as a user quitting it.
    void stop();
    /// Starts it again after `stop()` over the same files; empty on success.
    QString restart();

    Kind kind() const { return m_kind; }
    /// For DBUS_SESSION_BUS_ADDRESS.
    QString busAddress() const { return m_bus.address(); }
    PrivateXDisplay &display() { return m_display; }
    /// The collection the program's items go to, as the Secret Service names it.
    QString collectionPath() const;
    /// The keyring's name as the store shows it to the user.
    QString keyringLabel() const;
    /// The collection's Locked property now; true when it cannot be read.
    bool collectionLocked() const;
    /// Whether the keyring is open now. The wallet's Secret Service keeps its collection Locked
    /// after another program opened it, until a client of its own asks; this asks kwalletd5.
    bool isOpen() const;

    /// Stores an item as another program does, with the program's schema, so no client of this
    /// process was granted it. Empty on success.
    QString storeAsAnotherProgram(const QString &service, const QString &account, const QByteArray &secret);

    /// How many items of the program's schema under `service` the store holds, open or locked, as
    /// another program's search finds them; -1 when the store did not answer. Only while the store
    /// is open: KeePassXC answers a search of a locked database with its unlock dialog.
    int itemCount(const QString &service) const;

    /// An item of the program's schema in a database made by `openLockedDatabases()`.
    struct HeldItem
    {
        QString service;
        QString account;
        QByteArray secret;
    };
    /// KeePassXC only: makes a database for each of `names` (its group exposed, like the
    /// program's own), holding the items `holding` names for it, and opens it, locked, beside the
    /// program's, as its user opens one more file in its window. Each is the collection
    /// `otherCollectionPath(name)`, labelled `name`. They are gone again after `restart()`. Empty
    /// once each reads as locked.
    QString openLockedDatabases(const QStringList &names, const QMap<QString, QList<HeldItem>> &holding = {});
    /// The collections the store serves, in the order it lists them, and the one its "default"
    /// alias names now (KeePassXC moves it to the database opened last).
    QStringList collectionPaths() const;
    QString defaultCollectionPath() const;
    /// Of the databases `openLockedDatabases()` made, `names`, in the order an unlock of every
    /// locked keyring asks them: the one new items go to first, then as the store lists them.
    QStringList inUnlockOrder(const QStringList &names) const;
    static QString otherCollectionPath(const QString &name);
    /// Whether the collection at `path` is locked now; true when it cannot be read.
    bool collectionLocked(const QString &path) const;

    /// Locks the keyring the way the store's user does it; empty once it reads as locked.
    QString lock();
    /// Unlocks it in the store's own window, as a user does there (not through a prompt of the
    /// program under test): KeePassXC's main window; for gnome-keyring and KWallet the password
    /// window another program's request opened. Empty once the store is open.
    QString unlockInItsOwnWindow();

    /// The titles of the store's windows that are shown now (its dialogs, its prompter's).
    QStringList shownWindows() const;
    /// Waits up to `timeoutMs` for a window of the store whose title contains `title`; true
    /// when one shows.
    bool waitForWindow(const QString &title, int timeoutMs);
    /// Answers the store's shown window whose title contains `title`: types `text` (a password;
    /// may be empty) and presses Return, or presses Escape when `accept` is false, until that
    /// window has gone. False when no such window is shown, or when a dismissed one stayed.
    bool answerWindow(const QString &title, bool accept, const QString &text = {});
    /// Presses each of `chords` (keysyms pressed together) in turn in the store's shown window
    /// whose title contains `title`, as its user does with the keyboard. False when no such window
    /// is shown or the keyboard lacks a key.
    bool pressInWindow(const QString &title, const QList<QList<quint32>> &chords);
    /// Its user allows the Access Request shown now, or within the wait, again when the answer went
    /// to another window (the dialog before it was still closing). False when none shows, or it stays.
    bool allowAccessRequest();
    /// KeePassXC only: its user refuses the shown Access Request for good, with "Deny All & Future"
    /// ("Remember" is ticked by default), reached from the dialog's first focus with the keyboard.
    /// False when no Access Request is shown or it stayed.
    bool denyAllAndFuture();
    /// Dismisses every window of the store that is shown, so a failed test leaves none behind.
    void dismissEveryWindow();

    /// The window titles of each store's password and access dialogs.
    QString unlockWindowTitle() const;
    static QString accessRequestTitle();
    QString password() const;

private:
    QString startStore();
    QString waitForService();
    /// Gives the store's shown window whose title contains `title` the keyboard's focus; answers
    /// that window, or 0 when none is shown.
    quint32 focusWindow(const QString &title);
    /// The processes whose windows are the store's.
    QList<qint64> windowOwners() const;
    QDBusConnection connection() const;

    Kind m_kind;
    QTemporaryDir m_folder;
    PrivateXDisplay m_display;
    PrivateSessionBus m_bus;
    QProcess m_store;
    QString m_connectionName;
    QStringList m_otherDatabases;
};

} // namespace tunestead::testing
