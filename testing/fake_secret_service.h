#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace tunestead::testing {

/// A Secret Service of the tests' own, on the session bus under a bus name no other test uses
/// (libsecret finds it through SECRET_SERVICE_BUS_NAME, see `busName()`). It behaves as the
/// stores users have were seen to:
/// - `GnomeKeyring`: items of a locked collection are found as locked by a search with any
///   attribute but "xdg:schema", and not at all by a search by "xdg:schema" alone;
/// - `KeePassXC`: items of a locked collection are not found at all.
/// Unlocking and creating a collection answer with a prompt object that the test completes or
/// dismisses. Collections can be locked and unlocked at any time: the service then sends
/// CollectionChanged and the collection's PropertiesChanged, as the real stores do. Removing,
/// reading or writing an item of a locked collection is refused. Only the "plain" session
/// algorithm is offered. `leave()` takes the service off the bus (its sessions and prompts are
/// gone) and `come()` puts it back under a new connection, as a restarted keyring daemon.
class FakeSecretService : public QDBusVirtualObject
{
public:
    enum class Flavor
    {
        GnomeKeyring,
        KeePassXC,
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
    bool isOnTheBus() const;

    /// Adds a collection ("/org/freedesktop/secrets/collection/<name>"); the default one is what
    /// the "default" alias points to.
    void addCollection(const QString &name, const QString &label, bool locked, bool isDefault = false);
    /// Locks or unlocks a collection now, telling the bus.
    void setLocked(const QString &name, bool locked);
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
    /// Every item whose attributes include all of `attributes`, locked or not.
    QList<Item> items(const QMap<QString, QString> &attributes = {}) const;

    /// The prompts shown (their Prompt method called) and not yet completed or dismissed.
    int shownPrompts() const;
    /// Completes the oldest shown prompt: what it asked (an unlock, a new collection) is done.
    bool completePrompt();
    /// Dismisses the oldest shown prompt: nothing is done.
    bool dismissPrompt();

    /// How many sessions were opened since the service was made.
    int openedSessions() const;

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
    };

    QString collectionPath(const QString &name) const;
    QString itemPath(const StoredItem &item) const;
    std::optional<QString> collectionAt(const QString &path) const;
    StoredItem *itemAt(const QString &path);
    bool collectionLocked(const QString &name) const;
    void announceLockChange(const QString &name);
    void emitSignal(const QString &path, const QString &interface, const QString &name, const QVariantList &arguments);
    QString newPrompt(std::function<QVariant()> complete, QVariant dismissed);
    bool finishPrompt(bool dismissed);

    QDBusMessage properties(const QDBusMessage &message, const QString &path);
    QDBusMessage serviceCall(const QDBusMessage &message);
    QDBusMessage collectionCall(const QDBusMessage &message, const QString &name);
    QDBusMessage itemCall(const QDBusMessage &message, StoredItem &item);
    QDBusMessage promptCall(const QDBusMessage &message, const QString &path);
    QVariantMap propertiesOf(const QString &path, const QString &interface);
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
    int m_connections = 0;
};

} // namespace tunestead::testing

Q_DECLARE_METATYPE(tunestead::testing::FakeSecretService::Flavor)
Q_DECLARE_METATYPE(tunestead::testing::FakeSecretService::Read)
