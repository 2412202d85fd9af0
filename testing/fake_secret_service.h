#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QMap>
#include <QThread>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <mutex>
#include <optional>

namespace tunestead::testing {

/// A Secret Service of the tests' own, on the session bus under a bus name no other test uses
/// (libsecret finds it through SECRET_SERVICE_BUS_NAME, see `busName()`), for what the real
/// stores cannot be made to do on demand. Each flavor behaves, and signals, as a dbus-monitor
/// showed that store doing:
/// - `GnomeKeyring` (42): items of a locked collection are found as locked by a search with any
///   attribute but "xdg:schema", and not at all by a search by "xdg:schema" alone. A lock or an
///   unlock sends the collection's PropertiesChanged and the Service's CollectionChanged.
/// - `KeePassXC` (2.7, default settings): a locked collection shows no items; the Service's
///   SearchItems while one is locked opens the unlock dialog ("Prompt to unlock database before
///   searching") and holds the call unanswered (`searchDialogs()`), a collection's own search
///   answers nothing. With "Confirm when passwords are retrieved by clients" (`confirmAccess`,
///   on as by default) an item the calling client was not granted reads as locked: the Service's
///   search answers it among the locked ones, its Locked property is true, GetSecrets leaves it
///   out; an Unlock of its path shows the "Access Request" (a prompt) and grants it, an Unlock of
///   its open collection succeeds without a prompt and grants nothing. A client is granted the
///   items it creates. A lock sends ItemDeleted for each item (from the collection's path and,
///   for the default one, its alias's) and CollectionChanged twice; an unlock CollectionChanged
///   twice. No PropertiesChanged.
/// - `KWallet` (kwalletd5 5.103): searches as `GnomeKeyring`; opening or closing a wallet sends
///   the Service's CollectionChanged only.
/// Unlocking and creating a collection answer with a prompt object that the test completes or
/// dismisses. Collections can be locked and unlocked at any time. Removing, reading or writing
/// an item of a locked collection is refused. Only the "plain" session algorithm is offered.
/// `leave()` takes the service off the bus (its sessions, prompts and held calls are gone) and
/// `come()` puts it back under a new connection, as a restarted keyring daemon.
class FakeSecretService : public QDBusVirtualObject
{
public:
    enum class Flavor
    {
        GnomeKeyring,
        KeePassXC,
        KWallet,
    };

    struct Item
    {
        QString collection;
        QString label;
        QMap<QString, QString> attributes;
        QByteArray secret;
    };

    explicit FakeSecretService(Flavor flavor = Flavor::GnomeKeyring);
    ~FakeSecretService() override;
    FakeSecretService(const FakeSecretService &) = delete;
    FakeSecretService &operator=(const FakeSecretService &) = delete;

    /// The well-known name the service owns while it is on the bus.
    QString busName() const { return m_busName; }

    /// Puts the service on the bus; empty on success, otherwise why not.
    QString come();
    /// Takes it off the bus: the name goes, with every session and open prompt.
    void leave();
    /// Forgets every session and keeps its name: a restarted daemon as a client sees it before
    /// the bus has told the client that the name's owner changed.
    void forgetSessions();
    bool isOnTheBus() const;

    /// Adds a collection ("/org/freedesktop/secrets/collection/<name>"); the default one is what
    /// the "default" alias points to.
    void addCollection(const QString &name, const QString &label, bool locked, bool isDefault = false);
    /// Locks or unlocks a collection now, telling the bus.
    void setLocked(const QString &name, bool locked);
    /// KWallet: the wallet of collection `name` opened in kwalletd5's own window by another
    /// program. It sends only org.kde.KWallet's walletOpened; the collection stays Locked, and an
    /// Unlock of it or its items answers a prompt that completes at once, showing nothing.
    void openWalletElsewhere(const QString &name);
    bool isLocked(const QString &name) const;

    void addItem(const QString &collection, const QMap<QString, QString> &attributes, const QByteArray &secret,
        const QString &label = {});
    /// When another program removes an item while this one reads it.
    enum class Read
    {
        /// Its properties, after a search found it.
        properties,
        /// Its secret, after its properties were read.
        secret,
    };
    /// The item with these attributes is removed just as its `read` is asked for, once.
    void removeWhenRead(const QMap<QString, QString> &attributes, Read read);
    /// `action` runs once, just as the item with these attributes has its `read` asked for (before
    /// it is answered): another program acting in the middle of a read.
    void atRead(const QMap<QString, QString> &attributes, Read read, std::function<void()> action);
    /// `action` runs once, just as a call to the method `member` (of any object) comes in, before
    /// it is answered: the call is not answered when the action took the service off the bus.
    void atCall(const QString &member, std::function<void()> action);
    /// Every item whose attributes include all of `attributes`, locked or not.
    QList<Item> items(const QMap<QString, QString> &attributes = {}) const;

    /// The prompts shown (their Prompt method called) and not yet completed or dismissed.
    int shownPrompts() const;
    /// Completes the oldest shown prompt: what it asked (an unlock, a new collection) is done.
    bool completePrompt();
    /// Dismisses the oldest shown prompt: nothing is done.
    bool dismissPrompt();
    /// KeePassXC: the user presses "Deny All & Future" on the oldest shown prompt, an Access
    /// Request ("Remember" ticked, as by default): it is dismissed, the client loses every item it
    /// was granted, and each later Access Request of that client is dismissed as soon as it is
    /// prompted, showing nothing (its Completed right after the Prompt call's answer), until the
    /// client connects again or the service restarts.
    bool denyAllAndFuture();
    /// The user answers a prompt (complete, dismiss, deny) no sooner than this after it showed:
    /// a dialog is read before it is answered. Sooner, its Completed waits until then.
    static constexpr int kUserAnswerMs = 250;

    /// How many sessions were opened since the service was made.
    int openedSessions() const;
    /// The next `count` OpenSession calls are refused as kwalletd5 refuses a client key one byte
    /// short ("Client public key size is invalid").
    void refuseSessionKeys(int count) { m_refusedSessionKeys = count; }
    /// The next `count` sessions opened are forgotten as soon as they are answered, as kwalletd5
    /// forgets about one new client's session in a hundred or two ("Can't find session").
    void forgetOpenedSessions(int count) { m_forgottenSessions = count; }
    /// The next `count` GetSecrets calls answer none of the secrets asked for, as kwalletd5 does
    /// for a moment after its wallet opened.
    void withholdSecrets(int count) { m_withheldSecretReads = count; }
    /// The next `count` Unlock calls are answered with an error, as by a store that cannot show
    /// its prompt; what they name stays locked.
    void failUnlocks(int count) { m_failedUnlocks = count; }
    /// From now on the sessions open when a collection is locked are served no secret again, as
    /// kwalletd5 at times does to a session opened before its wallet was closed and opened.
    void serveNoSecretsToSessionsOpenedBeforeALock() { m_staleAfterLock = true; }
    /// How many calls were refused because they named a session the service does not know.
    int refusedSessions() const;

    /// KeePassXC: how many times a search opened the unlock dialog (each holds its call).
    int searchDialogs() const;
    /// KeePassXC: whether clients must be granted each item (on by default, as in KeePassXC).
    void setConfirmAccess(bool confirm);

    /// The attributes of a search libsecret makes for one item of the program's schema.
    static QMap<QString, QString> programItem(const QString &service, const QString &account);

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    struct Collection
    {
        QString name;
        QString label;
        bool locked = false;
    };
    struct StoredItem
    {
        int id = 0;
        Item item;
    };
    struct Prompt
    {
        QString path;
        bool shown = false;
        std::function<QVariant()> complete;
        // Of the type a completed one answers: libsecret checks it even for a dismissed prompt.
        QVariant dismissed;
        // Completes as soon as it is prompted, showing nothing.
        bool immediate = false;
        // Who asked, and whether it asks for that client's access to items of an open collection.
        QString client;
        bool asksAccess = false;
        // When it was prompted, on the steady clock.
        qint64 shownAtMs = 0;
    };

    QString collectionPath(const QString &name) const;
    QString itemPath(const StoredItem &item) const;
    std::optional<QString> collectionAt(const QString &path) const;
    StoredItem *itemAt(const QString &path);
    bool collectionLocked(const QString &name) const;
    void announceLockChange(const QString &name);
    void emitSignal(const QString &path, const QString &interface, const QString &name, const QVariantList &arguments);
    QString newPrompt(std::function<QVariant()> complete, QVariant dismissed);
    /// Whether `client` reads the item as locked: its collection is, or it was not granted it.
    bool lockedFor(const StoredItem &item, const QString &client) const;
    QString collectionOfPath(const QString &path);
    bool finishPrompt(bool dismissed, bool forGood = false);

    QDBusMessage properties(const QDBusMessage &message, const QString &path);
    QDBusMessage serviceCall(const QDBusMessage &message);
    QDBusMessage collectionCall(const QDBusMessage &message, const QString &name);
    QDBusMessage itemCall(const QDBusMessage &message, StoredItem &item);
    QDBusMessage promptCall(const QDBusMessage &message, const QString &path);
    QVariantMap propertiesOf(const QString &path, const QString &interface, const QString &client);
    QVariant secretFor(const StoredItem &item, const QString &session) const;

    Flavor m_flavor;
    QString m_busName;
    QString m_connectionName;
    std::optional<QDBusConnection> m_connection;
    mutable std::recursive_mutex m_mutex;
    QList<Collection> m_collections;
    QString m_defaultCollection;
    QList<StoredItem> m_items;
    int m_nextItem = 1;
    QStringList m_sessions;
    int m_openedSessions = 0;
    int m_refusedSessionKeys = 0;
    int m_forgottenSessions = 0;
    int m_withheldSecretReads = 0;
    int m_failedUnlocks = 0;
    bool m_staleAfterLock = false;
    QStringList m_unservedSessions;
    int m_nextObject = 1;
    QList<Prompt> m_prompts;
    struct Removal
    {
        QMap<QString, QString> attributes;
        Read read;
    };
    /// Removes the item at `path` if a removal waits for this read of it.
    bool removedAsRead(const QString &path, Read read);
    std::optional<Removal> m_removeWhenRead;
    struct ReadAction
    {
        QMap<QString, QString> attributes;
        Read read;
        std::function<void()> action;
    };
    /// Runs the action waiting for this read of the item at `path`, if any.
    void actAtRead(const QString &path, Read read);
    std::optional<ReadAction> m_atRead;
    std::optional<std::pair<QString, std::function<void()>>> m_atCall;
    int m_refusedSessions = 0;
    int m_connections = 0;
    QThread m_thread;
    bool m_confirmAccess = false;
    // The clients whose every Access Request is refused at once.
    QSet<QString> m_refusedForGood;
    // Item ids each client (by its unique bus name) was granted.
    QMap<QString, QSet<int>> m_granted;
    // Searches held while KeePassXC's unlock dialog is open; they end with the connection.
    QList<QDBusMessage> m_heldSearches;
    int m_searchDialogs = 0;
    QSet<QString> m_openWallets;
};

} // namespace tunestead::testing

Q_DECLARE_METATYPE(tunestead::testing::FakeSecretService::Flavor)
Q_DECLARE_METATYPE(tunestead::testing::FakeSecretService::Read)
