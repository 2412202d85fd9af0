/*
 * Emulates an org.freedesktop.Secret store on D-Bus, with the differing habits of GnomeKeyring,
 * KeePassXC and KWallet. come() puts the object on the session bus under a random name;
 * handleMessage then receives calls on the object's own thread and routes them by interface and
 * path to handlers. Tests change the same state from other threads, so both sides take one mutex,
 * which must be recursive because handlers call locking methods such as setLocked. Unlock and
 * CreateCollection queue a prompt whose stored function makes the change once finishPrompt or
 * promptCall completes it. leave() drops sessions, prompts and grants but keeps collections and
 * items.
 */
#include "testing/fake_secret_service.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace {

/// The Secret Service's secret struct, (oayays).
struct WireSecret
{
    QDBusObjectPath session;
    // Stays empty here, because OpenSession accepts nothing but the plain algorithm, which needs
    // no cipher parameters.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Writes the fields in the order of the wire signature (oayays). The structure calls make them one
// D-Bus struct; without them they would go out as four separate values. The operator below must
// read them back in the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const WireSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, WireSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

// Has to stand at global scope, since the macro specializes a Qt template. That is why WireSecret
// is declared outside tunestead::testing.
Q_DECLARE_METATYPE(WireSecret)

namespace tunestead::testing {

namespace {

using Attributes = QMap<QString, QString>;
using SecretMap = QMap<QDBusObjectPath, WireSecret>;

const QString kRoot = u"/org/freedesktop/secrets"_s;
const QString kServiceInterface = u"org.freedesktop.Secret.Service"_s;
const QString kCollectionInterface = u"org.freedesktop.Secret.Collection"_s;
const QString kItemInterface = u"org.freedesktop.Secret.Item"_s;
const QString kPromptInterface = u"org.freedesktop.Secret.Prompt"_s;
const QString kSessionInterface = u"org.freedesktop.Secret.Session"_s;
const QString kPropertiesInterface = u"org.freedesktop.DBus.Properties"_s;
// The object path "/" tells the client that no prompt is needed. The handlers also use it where a
// collection path is expected but there is none, as in ReadAlias.
const QString kNoPrompt = u"/"_s;

// Uses the steady clock, so a change of the system time cannot stretch or shorten the wait that
// finishPrompt computes from two of these readings.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
const QString kWalletModule = u"/modules/kwalletd5"_s;

QList<QDBusObjectPath> objectPaths(const QStringList &paths)
{
    QList<QDBusObjectPath> list;
    for (const QString &path : paths)
        list.append(QDBusObjectPath(path));
    return list;
}

QStringList pathTexts(const QVariant &argument)
{
    QStringList paths;
    for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(argument))
        paths.append(path.path());
    return paths;
}

// True when the wanted attributes are a subset of the item's, so an empty wanted map matches every
// item.
bool matches(const Attributes &wanted, const Attributes &attributes)
{
    for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it) {
        // value() gives an empty string for a missing key. The contains() test keeps a wanted
        // empty value from matching an item that lacks the key altogether.
        if (attributes.value(it.key()) != it.value() || !attributes.contains(it.key()))
            return false;
    }
    return true;
}

// Builds the error reply without sending it; handleMessage sends what the handlers return.
QDBusMessage failure(const QDBusMessage &message, const QString &name, const QString &text)
{
    return message.createErrorReply(name, text);
}

QDBusMessage noSuchObject(const QDBusMessage &message)
{
    // What gnome-keyring answers for a path it does not serve.
    return failure(message, u"org.freedesktop.DBus.Error.UnknownObject"_s,
        u"Object does not exist at path \u201c"_s + message.path() + u"\u201d"_s);
}

QDBusMessage lockedReply(const QDBusMessage &message)
{
    return failure(message, u"org.freedesktop.Secret.Error.IsLocked"_s, u"Cannot use a locked object"_s);
}

QDBusMessage noSession(const QDBusMessage &message, FakeSecretService::Flavor flavor, const QString &session)
{
    // What kwalletd5 5.103 answers (QtDBus's own error name).
    if (flavor == FakeSecretService::Flavor::KWallet)
        return failure(message, u"org.qtproject.QtDBus.Error.InvalidObjectPath"_s, u"Can't find session "_s + session);
    return failure(message, u"org.freedesktop.Secret.Error.NoSession"_s,
        u"The session wrapping the secret does not exist"_s);
}

} // namespace

FakeSecretService::FakeSecretService(Flavor flavor)
    : m_flavor(flavor)
    , m_busName(u"org.tunestead.test.Secrets"_s + QUuid::createUuid().toString(QUuid::Id128))
{
    // KeePassXC starts out asking for access per client, which lockedFor checks; setConfirmAccess
    // can change this later.
    m_confirmAccess = flavor == Flavor::KeePassXC;
    // QtDBus can marshal these types, and qdbus_cast can read them, once they are registered. This
    // has to come before the first message that carries one.
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<WireSecret>();
    qDBusRegisterMetaType<SecretMap>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    // Answered on a thread of its own, as a store in another process answers: a test thread
    // that waits on the program (a store's destructor dismissing a prompt) is then answered too.
    m_thread.setObjectName(u"FakeSecretService"_s);
    m_thread.start();
    // From here on, queued calls and timers of this object run on m_thread. The object must have
    // no parent for the move to work.
    moveToThread(&m_thread);
}

// The order matters: leave() needs the thread's event loop to run its blocking call, so the thread
// is stopped afterwards. Waiting for it to end keeps it from touching members that are about to be
// destroyed.
FakeSecretService::~FakeSecretService()
{
    leave();
    m_thread.quit();
    m_thread.wait();
}

// Returns an empty string on success, also when the fake is already on the bus, and otherwise the
// text of the error. The bus name is the same on each return, so a test can play a store that goes
// away and comes back.
QString FakeSecretService::come()
{
    // On its own thread, where its objects live (QtDBus parents helpers to them).
    if (QThread::currentThread() != &m_thread) {
        QString outcome;
        // Blocks until the lambda has run, which is what makes capturing the local by reference
        // valid. The caller must not hold m_mutex here: the other thread takes it, and both would
        // wait for each other.
        QMetaObject::invokeMethod(this, [this, &outcome] { outcome = come(); }, Qt::BlockingQueuedConnection);
        return outcome;
    }
    std::lock_guard lock(m_mutex);
    if (m_connection)
        return {};
    // A new connection name per arrival gives a fresh connection instead of one QtDBus still knows
    // by its name. The names end in "-1", then "-2", and so on.
    m_connectionName = m_busName + u"-"_s + QString::number(++m_connections);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!connection.isConnected())
        return u"The fake Secret Service could not reach the session bus: "_s + connection.lastError().message();
    // SubPath brings calls for the whole tree below the root to handleMessage, so collections,
    // items, sessions and prompts need no registration of their own.
    if (!connection.registerVirtualObject(kRoot, this, QDBusConnection::SubPath)) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        return u"The fake Secret Service could not register its objects"_s;
    }
    // kwalletd5 serves its own API beside the Secret Service, under the same name.
    if (m_flavor == Flavor::KWallet && !connection.registerVirtualObject(kWalletModule, this)) {
        connection.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(m_connectionName);
        return u"The fake Secret Service could not register its objects"_s;
    }
    // The name is claimed after the objects are registered, so a client that sees the name appear
    // can already call them.
    if (!connection.registerService(m_busName)) {
        connection.unregisterObject(kRoot);
        QDBusConnection::disconnectFromBus(m_connectionName);
        return u"The fake Secret Service could not own its bus name"_s;
    }
    // Set last: emitSignal and isOnTheBus take a value here to mean that the fake is fully
    // reachable.
    m_connection = connection;
    return {};
}

// Does nothing when the fake is not on the bus. An atCall or atRead action may call it while a
// message is being handled: it then runs directly on the fake's thread, and handleMessage checks
// for a lost connection after an atCall action.
void FakeSecretService::leave()
{
    if (QThread::currentThread() != &m_thread && m_thread.isRunning()) {
        QMetaObject::invokeMethod(this, [this] { leave(); }, Qt::BlockingQueuedConnection);
        return;
    }
    std::lock_guard lock(m_mutex);
    if (!m_connection)
        return;
    m_connection->unregisterService(m_busName);
    m_connection->unregisterObject(kRoot, QDBusConnection::UnregisterTree);
    m_connection->unregisterObject(kWalletModule);
    // Drops the fake's own reference first, since QtDBus keeps a connection open while a
    // QDBusConnection object still refers to it.
    m_connection.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
    // State tied to clients ends with the connection. Collections with their lock state, items and
    // open wallets stay for the next come().
    m_sessions.clear();
    m_prompts.clear();
    m_heldSearches.clear();
    m_granted.clear();
    m_refusedForGood.clear();
}

// Clients keep the session paths they were given, but their next use of one in GetSecrets,
// GetSecret or CreateItem gets the noSession error. No signal tells them.
void FakeSecretService::forgetSessions()
{
    std::lock_guard lock(m_mutex);
    m_sessions.clear();
}

bool FakeSecretService::isOnTheBus() const
{
    std::lock_guard lock(m_mutex);
    return m_connection.has_value();
}

// Also runs as the completion of a CreateCollection prompt, with the mutex already held. Before
// come() it adds the collection silently, because emitSignal does nothing off the bus.
void FakeSecretService::addCollection(const QString &name, const QString &label, bool locked, bool isDefault)
{
    std::lock_guard lock(m_mutex);
    m_collections.append({ name, label, locked });
    if (isDefault)
        m_defaultCollection = name;
    emitSignal(kRoot, kServiceInterface, u"CollectionCreated"_s,
        { QVariant::fromValue(QDBusObjectPath(collectionPath(name))) });
}

// Acts on a real change alone: setting the state a collection already has sends no signal, and an
// unknown name is ignored.
void FakeSecretService::setLocked(const QString &name, bool locked)
{
    std::lock_guard lock(m_mutex);
    for (Collection &collection : m_collections) {
        if (collection.name == name && collection.locked != locked) {
            collection.locked = locked;
            if (locked)
                m_openWallets.remove(name);
            // The sessions stay known, so GetSecrets does not refuse them; it answers them with an
            // empty map instead. Sessions opened after this lock are served normally.
            if (locked && m_staleAfterLock)
                m_unservedSessions += m_sessions;
            // Comes after the new state is stored, because announceLockChange reads it back to
            // choose its signals.
            announceLockChange(name);
        }
    }
}

// Marks the wallet open while its collection still reads locked. A KWallet client then sees isOpen
// answer true, and an Unlock for that collection completes without waiting for a user. The signal
// carries the label, or the name if no such collection exists.
void FakeSecretService::openWalletElsewhere(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_openWallets.insert(name);
    QString label = name;
    for (const Collection &collection : std::as_const(m_collections)) {
        if (collection.name == name)
            label = collection.label;
    }
    emitSignal(kWalletModule, u"org.kde.KWallet"_s, u"walletOpened"_s, { label });
}

bool FakeSecretService::isLocked(const QString &name) const
{
    std::lock_guard lock(m_mutex);
    return collectionLocked(name);
}

void FakeSecretService::addItem(
    const QString &collection, const QMap<QString, QString> &attributes, const QByteArray &secret, const QString &label)
{
    std::lock_guard lock(m_mutex);
    // The id ends up in the item's object path and is not reused, so the path of a deleted item
    // cannot come to mean a newer one.
    m_items.append({ m_nextItem++, { collection, label, attributes, secret } });
}

// Arms a single removal: the first read of the given kind that hits a matching item deletes it and
// disarms this. A second call replaces a removal still pending.
void FakeSecretService::removeWhenRead(const QMap<QString, QString> &attributes, Read read)
{
    std::lock_guard lock(m_mutex);
    m_removeWhenRead = Removal { attributes, read };
}

// Arms one action for the first matching read. It runs on the thread that handles the message,
// with the mutex held, so it must not wait for another thread that needs this object.
void FakeSecretService::atRead(const QMap<QString, QString> &attributes, Read read, std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_atRead = ReadAction { attributes, read, std::move(action) };
}

// Arms one action for the next call of this member, whatever its path or interface. It runs before
// the call is dispatched, so the call sees the state the action leaves behind.
void FakeSecretService::atCall(const QString &member, std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_atCall.emplace(member, std::move(action));
}

void FakeSecretService::actAtRead(const QString &path, Read read)
{
    const StoredItem *stored = itemAt(path);
    if (!stored || !m_atRead || m_atRead->read != read || !matches(m_atRead->attributes, stored->item.attributes))
        return;
    // The action is moved out and disarmed before it runs, so it can arm a new one through atRead
    // without having that wiped afterwards, and it cannot run twice.
    const std::function<void()> action = std::move(m_atRead->action);
    m_atRead.reset();
    action();
}

// Tells whether this very read made the item vanish. It runs the atRead action first, so handlers
// call it before they look the item up.
bool FakeSecretService::removedAsRead(const QString &path, Read read)
{
    actAtRead(path, read);
    // Looked up after actAtRead, since the action may have changed m_items and left an earlier
    // pointer dangling.
    const StoredItem *stored = itemAt(path);
    if (!stored || !m_removeWhenRead || m_removeWhenRead->read != read
        || !matches(m_removeWhenRead->attributes, stored->item.attributes))
        return false;
    m_removeWhenRead.reset();
    // Copied because `stored` points into the list that removeIf rearranges.
    const int id = stored->id;
    m_items.removeIf([id](const StoredItem &item) { return item.id == id; });
    return true;
}

QList<FakeSecretService::Item> FakeSecretService::items(const QMap<QString, QString> &attributes) const
{
    std::lock_guard lock(m_mutex);
    QList<Item> found;
    for (const StoredItem &stored : m_items) {
        if (matches(attributes, stored.item.attributes))
            found.append(stored.item);
    }
    return found;
}

// Counts prompts a client has asked to show and that are still unanswered. A prompt created by
// Unlock but not yet called with Prompt is left out.
int FakeSecretService::shownPrompts() const
{
    std::lock_guard lock(m_mutex);
    int shown = 0;
    for (const Prompt &prompt : m_prompts)
        shown += prompt.shown ? 1 : 0;
    return shown;
}

bool FakeSecretService::completePrompt()
{
    return finishPrompt(false);
}

bool FakeSecretService::dismissPrompt()
{
    return finishPrompt(true);
}

int FakeSecretService::openedSessions() const
{
    std::lock_guard lock(m_mutex);
    return m_openedSessions;
}

int FakeSecretService::refusedSessions() const
{
    std::lock_guard lock(m_mutex);
    return m_refusedSessions;
}

int FakeSecretService::searchDialogs() const
{
    std::lock_guard lock(m_mutex);
    return m_searchDialogs;
}

void FakeSecretService::setConfirmAccess(bool confirm)
{
    std::lock_guard lock(m_mutex);
    m_confirmAccess = confirm;
}

// A locked collection locks its items for everyone. In an open KeePassXC collection an item still
// reads locked to a client, known by its bus name, until that client has been granted it by an
// unlock prompt or by writing the item itself.
bool FakeSecretService::lockedFor(const StoredItem &item, const QString &client) const
{
    if (collectionLocked(item.item.collection))
        return true;
    return m_flavor == Flavor::KeePassXC && m_confirmAccess && !m_granted.value(client).contains(item.id);
}

// Takes a collection path, the default alias or an item path. An empty result means the path names
// nothing, and Unlock then skips it.
QString FakeSecretService::collectionOfPath(const QString &path)
{
    if (const std::optional<QString> name = collectionAt(path))
        return *name;
    if (StoredItem *item = itemAt(path))
        return item->item.collection;
    return {};
}

QMap<QString, QString> FakeSecretService::programItem(const QString &service, const QString &account)
{
    // The bundle id macro must be a string literal: it is joined to ".Item" by the compiler.
    return { { u"xdg:schema"_s, QStringLiteral(TUNESTEAD_BUNDLE_ID ".Item") }, { u"service"_s, service },
        { u"account"_s, account } };
}

bool FakeSecretService::denyAllAndFuture()
{
    return finishPrompt(true, true);
}

// Answers the first shown prompt in the queue as a user would, and returns false when none is
// shown. State changes happen here at once; just the Completed signal may follow later, so true
// does not mean that the client has already heard.
bool FakeSecretService::finishPrompt(bool dismissed, bool forGood)
{
    std::lock_guard lock(m_mutex);
    for (qsizetype i = 0; i < m_prompts.size(); ++i) {
        if (!m_prompts.at(i).shown)
            continue;
        // Taken out of the list before complete() runs, so the prompt cannot be answered twice.
        const Prompt prompt = m_prompts.takeAt(i);
        if (forGood) {
            // Grants the client already had are withdrawn as well. From now on promptCall refuses
            // its access prompts without showing them, until leave() clears the memory.
            m_granted.remove(prompt.client);
            m_refusedForGood.insert(prompt.client);
        }
        const QVariant result = dismissed ? prompt.dismissed : prompt.complete();
        // Milliseconds still missing until the prompt has been up for kUserAnswerMs. If that were
        // 100, a prompt shown at 5000 and answered at 5030 would give 5000 + 100 - 5030 = 70, so
        // Completed would go out 70 ms later.
        const qint64 early = prompt.shownAtMs + kUserAnswerMs - steadyMs();
        if (early <= 0) {
            emitSignal(prompt.path, kPromptInterface, u"Completed"_s, { dismissed, result });
            return true;
        }
        // The caller may be on a test thread, while the timer needs the event loop of the fake's
        // thread, so the timer is started there. If the fake has left the bus when it fires,
        // emitSignal drops the signal.
        QMetaObject::invokeMethod(
            this,
            [this, early, path = prompt.path, dismissed, result] {
                QTimer::singleShot(int(early), this, [this, path, dismissed, result] {
                    std::lock_guard later(m_mutex);
                    emitSignal(path, kPromptInterface, u"Completed"_s, { dismissed, result });
                });
            },
            Qt::QueuedConnection);
        return true;
    }
    return false;
}

QString FakeSecretService::collectionPath(const QString &name) const
{
    return kRoot + u"/collection/"_s + name;
}

// Item 3 in collection "login" has the path /org/freedesktop/secrets/collection/login/3.
QString FakeSecretService::itemPath(const StoredItem &item) const
{
    return collectionPath(item.item.collection) + u"/"_s + QString::number(item.id);
}

std::optional<QString> FakeSecretService::collectionAt(const QString &path) const
{
    // The alias path resolves to the real collection, so calls on either path reach the same
    // handler. Without a default collection the alias names nothing.
    if (path == kRoot + u"/aliases/default"_s) {
        if (m_defaultCollection.isEmpty())
            return std::nullopt;
        return m_defaultCollection;
    }
    for (const Collection &collection : m_collections) {
        if (collectionPath(collection.name) == path)
            return collection.name;
    }
    return std::nullopt;
}

// The pointer leads into m_items and is valid until that list next changes. Returns null when no
// item has this path.
FakeSecretService::StoredItem *FakeSecretService::itemAt(const QString &path)
{
    for (StoredItem &stored : m_items) {
        if (itemPath(stored) == path)
            return &stored;
    }
    return nullptr;
}

// A name without a collection counts as unlocked.
bool FakeSecretService::collectionLocked(const QString &name) const
{
    for (const Collection &collection : m_collections) {
        if (collection.name == name)
            return collection.locked;
    }
    return false;
}

// Sends the signals with which the chosen flavor reports a lock or unlock. The new state must
// already be stored.
void FakeSecretService::announceLockChange(const QString &name)
{
    const QString path = collectionPath(name);
    const QVariant changed = QVariant::fromValue(QDBusObjectPath(path));
    switch (m_flavor) {
    case Flavor::GnomeKeyring:
        emitSignal(path, kPropertiesInterface, u"PropertiesChanged"_s,
            { kCollectionInterface, QVariantMap { { u"Locked"_s, collectionLocked(name) } }, QStringList() });
        emitSignal(kRoot, kServiceInterface, u"CollectionChanged"_s, { changed });
        break;
    case Flavor::KeePassXC:
        // Locking makes KeePassXC report the items as deleted, though they stay in m_items. The
        // default collection reports them from its alias path too: with two items that makes four
        // ItemDeleted signals, followed by CollectionChanged twice. Unlocking sends just the two
        // CollectionChanged.
        if (collectionLocked(name)) {
            QStringList paths { path };
            if (name == m_defaultCollection)
                paths.append(kRoot + u"/aliases/default"_s);
            for (const StoredItem &stored : std::as_const(m_items)) {
                if (stored.item.collection != name)
                    continue;
                for (const QString &from : std::as_const(paths)) {
                    emitSignal(from, kCollectionInterface, u"ItemDeleted"_s,
                        { QVariant::fromValue(QDBusObjectPath(itemPath(stored))) });
                }
            }
        }
        emitSignal(kRoot, kServiceInterface, u"CollectionChanged"_s, { changed });
        emitSignal(kRoot, kServiceInterface, u"CollectionChanged"_s, { changed });
        break;
    case Flavor::KWallet:
        emitSignal(kRoot, kServiceInterface, u"CollectionChanged"_s, { changed });
        break;
    }
}

void FakeSecretService::emitSignal(
    const QString &path, const QString &interface, const QString &name, const QVariantList &arguments)
{
    // Off the bus there is nobody to tell, so tests can fill the store before come().
    if (!m_connection)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    m_connection->send(signal);
}

// Queues a prompt that is not yet shown and returns its path. `complete` runs when the prompt is
// accepted, with the mutex held; `dismissed` is the result sent if it is refused. The caller may
// set further fields through m_prompts.last() as long as it still holds the mutex.
QString FakeSecretService::newPrompt(std::function<QVariant()> complete, QVariant dismissed)
{
    // Sessions and prompts share this counter, so session s4 may be followed by prompt p5.
    const QString path = kRoot + u"/prompt/p"_s + QString::number(m_nextObject++);
    Prompt prompt;
    prompt.path = path;
    prompt.complete = std::move(complete);
    prompt.dismissed = std::move(dismissed);
    m_prompts.append(std::move(prompt));
    return path;
}

QString FakeSecretService::introspect(const QString &) const
{
    return {};
}

// Entry point for calls below the root and, for KWallet, on its module path. True tells QtDBus
// that the message is taken care of, also when the answer is an error or is held back.
bool FakeSecretService::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    std::lock_guard lock(m_mutex);
    // The action is disarmed before it runs, so it may arm another one for a later call.
    if (m_atCall && m_atCall->first == message.member()) {
        const std::function<void()> action = std::move(m_atCall->second);
        m_atCall.reset();
        action();
        // The action may have called leave(). With no connection left there is nothing to answer
        // on, and the caller sees a store that vanished during the call.
        if (!m_connection)
            return true;
    }
    const QString path = message.path();
    QDBusMessage reply;
    // Checked before the path, because the root, collections and items answer the same Properties
    // interface. The path tests after it are exact matches, apart from the prefix for prompts.
    if (message.interface() == kPropertiesInterface) {
        reply = properties(message, path);
    } else if (path == kRoot) {
        reply = serviceCall(message);
    } else if (const std::optional<QString> collection = collectionAt(path)) {
        reply = collectionCall(message, *collection);
    } else if (StoredItem *item = itemAt(path)) {
        reply = itemCall(message, *item);
    } else if (m_flavor == Flavor::KWallet && path == kWalletModule && message.member() == u"isOpen"_s) {
        // kwalletd5's own API, by the wallet's name: open also while its collection reads locked.
        const QString wallet = message.arguments().value(0).toString();
        bool open = false;
        for (const Collection &held : std::as_const(m_collections))
            open = open || ((held.label == wallet || held.name == wallet) && m_openWallets.contains(held.name));
        reply = message.createReply(QVariant(open));
    } else if (path.startsWith(kRoot + u"/prompt/"_s)) {
        reply = promptCall(message, path);
    } else if (m_sessions.contains(path) && message.interface() == kSessionInterface && message.member() == u"Close") {
        m_sessions.removeAll(path);
        reply = message.createReply();
    } else {
        reply = noSuchObject(message);
    }
    // A held call is answered later, or never.
    if (reply.type() != QDBusMessage::InvalidMessage)
        connection.send(reply);
    return true;
}

// Returns an empty map when the path and the interface do not belong together. The client matters
// for an item's Locked value, which can differ between clients in KeePassXC.
QVariantMap FakeSecretService::propertiesOf(const QString &path, const QString &interface, const QString &client)
{
    const auto now = QVariant::fromValue(quint64(QDateTime::currentSecsSinceEpoch()));
    if (path == kRoot && interface == kServiceInterface) {
        QStringList paths;
        for (const Collection &collection : m_collections)
            paths.append(collectionPath(collection.name));
        return { { u"Collections"_s, QVariant::fromValue(objectPaths(paths)) } };
    }
    if (const std::optional<QString> name = collectionAt(path); name && interface == kCollectionInterface) {
        QStringList paths;
        QString label;
        for (const StoredItem &stored : m_items) {
            // A locked KeePassXC collection shows no items, while the other flavors go on listing
            // theirs.
            if (stored.item.collection == *name && !(collectionLocked(*name) && m_flavor == Flavor::KeePassXC))
                paths.append(itemPath(stored));
        }
        for (const Collection &collection : m_collections) {
            if (collection.name == *name)
                label = collection.label;
        }
        return { { u"Items"_s, QVariant::fromValue(objectPaths(paths)) }, { u"Label"_s, label },
            { u"Locked"_s, collectionLocked(*name) }, { u"Created"_s, now }, { u"Modified"_s, now } };
    }
    if (StoredItem *stored = itemAt(path); stored && interface == kItemInterface) {
        return { { u"Locked"_s, lockedFor(*stored, client) },
            { u"Attributes"_s, QVariant::fromValue(stored->item.attributes) }, { u"Label"_s, stored->item.label },
            { u"Created"_s, now }, { u"Modified"_s, now } };
    }
    return {};
}

QDBusMessage FakeSecretService::properties(const QDBusMessage &message, const QString &path)
{
    const QVariantList arguments = message.arguments();
    const QString interface = arguments.value(0).toString();
    if (path != kRoot && !collectionAt(path) && !itemAt(path))
        return noSuchObject(message);
    // An item armed with removeWhenRead disappears at this point, so the client gets the same
    // error as for a path that never existed.
    if (removedAsRead(path, Read::properties))
        return noSuchObject(message);
    const QVariantMap all = propertiesOf(path, interface, message.service());
    if (message.member() == u"GetAll")
        return message.createReply(QVariant::fromValue(all));
    if (message.member() == u"Get") {
        const QString name = arguments.value(1).toString();
        if (!all.contains(name))
            return failure(message, u"org.freedesktop.DBus.Error.InvalidArgs"_s, u"No such property "_s + name);
        return message.createReply(QVariant::fromValue(QDBusVariant(all.value(name))));
    }
    return failure(message, u"org.freedesktop.DBus.Error.PropertyReadOnly"_s, u"The properties are read-only"_s);
}

// The value travels as it is, which fits the plain session that OpenSession insists on.
QVariant FakeSecretService::secretFor(const StoredItem &item, const QString &session) const
{
    return QVariant::fromValue(WireSecret { QDBusObjectPath(session), {}, item.item.secret, u"text/plain"_s });
}

QDBusMessage FakeSecretService::serviceCall(const QDBusMessage &message)
{
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    if (member == u"OpenSession") {
        if (arguments.value(0).toString() != u"plain")
            return failure(message, u"org.freedesktop.DBus.Error.NotSupported"_s, u"Algorithm is not supported"_s);
        // Each count left here refuses one OpenSession, after which calls succeed again. A request
        // for another algorithm is refused earlier and does not use one up.
        if (m_refusedSessionKeys > 0) {
            --m_refusedSessionKeys;
            return failure(message, u"org.freedesktop.DBus.Error.InvalidArgs"_s, u"Client public key size is invalid"_s);
        }
        const QString session = kRoot + u"/session/s"_s + QString::number(m_nextObject++);
        // The client receives a session path that is not recorded, so OpenSession succeeds but the
        // first use of the session fails with noSession. Such a session still counts as opened.
        if (m_forgottenSessions > 0)
            --m_forgottenSessions;
        else
            m_sessions.append(session);
        ++m_openedSessions;
        return message.createReply(
            { QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(session)) });
    }
    if (member == u"SearchItems") {
        if (m_flavor == Flavor::KeePassXC
            && std::any_of(m_collections.begin(), m_collections.end(), [](const Collection &c) { return c.locked; })) {
            // Its unlock dialog is up, and the call waits on it.
            ++m_searchDialogs;
            // Tells QtDBus that the reply is not coming from this call. The empty message returned
            // below makes handleMessage send nothing.
            message.setDelayedReply(true);
            m_heldSearches.append(message);
            return {};
        }
        const Attributes wanted = qdbus_cast<Attributes>(arguments.value(0));
        // A search by schema alone leaves out items in locked collections. With a further
        // attribute, GnomeKeyring and KWallet list them as locked.
        const bool bySchemaOnly = wanted.keys() == QStringList { u"xdg:schema"_s };
        QStringList unlocked;
        QStringList locked;
        for (const StoredItem &stored : std::as_const(m_items)) {
            if (!matches(wanted, stored.item.attributes))
                continue;
            // Sorts by what this client may read. For KeePassXC a search gets this far with its
            // collections open, so its locked list holds items that still lack the client's grant.
            if (!lockedFor(stored, message.service()))
                unlocked.append(itemPath(stored));
            else if (!collectionLocked(stored.item.collection) || (m_flavor != Flavor::KeePassXC && !bySchemaOnly))
                locked.append(itemPath(stored));
        }
        return message.createReply({ QVariant::fromValue(objectPaths(unlocked)), QVariant::fromValue(objectPaths(locked)) });
    }
    if (member == u"ReadAlias") {
        const QString alias = arguments.value(0).toString();
        const QString path = alias == u"default" && !m_defaultCollection.isEmpty() ? collectionPath(m_defaultCollection)
                                                                                   : kNoPrompt;
        return message.createReply(QVariant::fromValue(QDBusObjectPath(path)));
    }
    // Each count left here makes one Unlock fail before its paths are looked at.
    if (member == u"Unlock" && m_failedUnlocks > 0) {
        --m_failedUnlocks;
        return failure(message, u"org.freedesktop.DBus.Error.Failed"_s, u"Couldn't show the prompt"_s);
    }
    if (member == u"Unlock") {
        const QString client = message.service();
        QStringList already;
        QStringList toUnlock;
        // Splits the paths into those this client can use now and those that need a prompt. Paths
        // that name nothing are in neither list.
        for (const QString &path : pathTexts(arguments.value(0))) {
            const QString collection = collectionOfPath(path);
            if (collection.isEmpty())
                continue;
            const StoredItem *item = itemAt(path);
            // An item's unlock asks for its collection, and in KeePassXC for the client's access.
            const bool locked = collectionLocked(collection) || (item && lockedFor(*item, client));
            (locked ? toUnlock : already).append(path);
        }
        // With nothing to unlock, the answer is complete and the client gets "/" in place of a
        // prompt.
        if (toUnlock.isEmpty())
            return message.createReply({ QVariant::fromValue(objectPaths(already)), QVariant::fromValue(QDBusObjectPath(kNoPrompt)) });
        // Captures paths instead of pointers, since the lists may change before the user answers.
        // An item deleted in the meantime gets no grant.
        const QString prompt = newPrompt([this, toUnlock, client] {
            for (const QString &path : toUnlock) {
                if (const StoredItem *item = itemAt(path))
                    m_granted[client].insert(item->id);
                const QString collection = collectionOfPath(path);
                for (Collection &entry : m_collections) {
                    // Two items of one collection both lead here, but the second finds it open
                    // already, so the change is announced once.
                    if (entry.name == collection && entry.locked) {
                        entry.locked = false;
                        announceLockChange(collection);
                    }
                }
            }
            return QVariant::fromValue(QDBusVariant(QVariant::fromValue(objectPaths(toUnlock))));
        }, QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>()))));
        // When the wallets behind these paths are already open elsewhere, no user is needed, and
        // promptCall completes the prompt as soon as it is called.
        if (m_flavor == Flavor::KWallet
            && std::all_of(toUnlock.begin(), toUnlock.end(),
                [this](const QString &path) { return m_openWallets.contains(collectionOfPath(path)); }))
            m_prompts.last().immediate = true;
        m_prompts.last().client = client;
        // True when some item's collection is already open, so that the prompt is about the
        // client's access. It is settled now, and promptCall uses it to refuse clients that were
        // denied for good. A prompt that merely opens a collection is still shown to them.
        m_prompts.last().asksAccess = std::any_of(toUnlock.begin(), toUnlock.end(),
            [this](const QString &path) { return itemAt(path) && !collectionLocked(collectionOfPath(path)); });
        return message.createReply({ QVariant::fromValue(objectPaths(already)), QVariant::fromValue(QDBusObjectPath(prompt)) });
    }
    if (member == u"Lock") {
        const QStringList paths = pathTexts(arguments.value(0));
        for (const QString &path : paths) {
            // setLocked takes the mutex that handleMessage already holds on this thread.
            if (const std::optional<QString> name = collectionAt(path))
                setLocked(*name, true);
        }
        return message.createReply({ QVariant::fromValue(objectPaths(paths)), QVariant::fromValue(QDBusObjectPath(kNoPrompt)) });
    }
    if (member == u"GetSecrets") {
        const QString session = qdbus_cast<QDBusObjectPath>(arguments.value(1)).path();
        // An unknown session is an error and is counted. The two cases after it give an empty map
        // without an error, as if no secret could be read. These early returns leave armed atRead
        // and removeWhenRead hooks untouched.
        if (!m_sessions.contains(session))
            return ++m_refusedSessions, noSession(message, m_flavor, session);
        SecretMap secrets;
        if (m_unservedSessions.contains(session))
            return message.createReply(QVariant::fromValue(secrets));
        if (m_withheldSecretReads > 0) {
            --m_withheldSecretReads;
            return message.createReply(QVariant::fromValue(secrets));
        }
        for (const QString &path : pathTexts(arguments.value(0))) {
            // As gnome-keyring does, a path that names no item is left out of the answer.
            const StoredItem *item = removedAsRead(path, Read::secret) ? nullptr : itemAt(path);
            // An item locked for this client is left out silently; the client notices by its path
            // missing from the map.
            if (item && !lockedFor(*item, message.service()))
                secrets.insert(QDBusObjectPath(path), qvariant_cast<WireSecret>(secretFor(*item, session)));
        }
        return message.createReply(QVariant::fromValue(secrets));
    }
    if (member == u"CreateCollection") {
        const QVariantMap props = qdbus_cast<QVariantMap>(arguments.value(0));
        const QString alias = arguments.value(1).toString();
        const QString label = props.value(u"org.freedesktop.Secret.Collection.Label"_s).toString();
        const QString prompt = newPrompt([this, label, alias] {
            // The path name comes from the label: "My Keys" becomes "mykeys", and an empty label
            // becomes "login".
            const QString name = label.isEmpty() ? u"login"_s : label.toLower().remove(u' ');
            addCollection(name, label, false, alias == u"default");
            return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath(collectionPath(name)))));
        }, QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath(kNoPrompt)))));
        // The collection does not exist yet, so its place holds "/". The real path arrives as the
        // result of Completed, or "/" again if the prompt is dismissed.
        return message.createReply({ QVariant::fromValue(QDBusObjectPath(kNoPrompt)), QVariant::fromValue(QDBusObjectPath(prompt)) });
    }
    return failure(message, u"org.freedesktop.DBus.Error.UnknownMethod"_s, u"No such method "_s + member);
}

QDBusMessage FakeSecretService::collectionCall(const QDBusMessage &message, const QString &name)
{
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    if (member == u"CreateItem") {
        // The lock is checked before the session, so a client with both problems hears about the
        // lock and m_refusedSessions stays as it is.
        if (collectionLocked(name))
            return lockedReply(message);
        const QVariantMap props = qdbus_cast<QVariantMap>(arguments.value(0));
        const auto secret = qdbus_cast<WireSecret>(arguments.value(1));
        if (!m_sessions.contains(secret.session.path()))
            return ++m_refusedSessions, noSession(message, m_flavor, secret.session.path());
        const Attributes attributes = qdbus_cast<Attributes>(props.value(u"org.freedesktop.Secret.Item.Attributes"_s));
        const QString label = props.value(u"org.freedesktop.Secret.Item.Label"_s).toString();
        const bool replace = arguments.value(2).toBool();
        for (StoredItem &stored : m_items) {
            // Replacing needs exactly equal attributes, not a subset. The item keeps its id, and
            // so its path and the grants other clients hold. Without the replace flag a duplicate
            // is added.
            if (replace && stored.item.collection == name && stored.item.attributes == attributes) {
                stored.item.secret = secret.value;
                stored.item.label = label;
                m_granted[message.service()].insert(stored.id);
                return message.createReply({ QVariant::fromValue(QDBusObjectPath(itemPath(stored))),
                    QVariant::fromValue(QDBusObjectPath(kNoPrompt)) });
            }
        }
        m_items.append({ m_nextItem++, { name, label, attributes, secret.value } });
        // The writer may read its own item back without an access prompt.
        m_granted[message.service()].insert(m_items.last().id);
        return message.createReply({ QVariant::fromValue(QDBusObjectPath(itemPath(m_items.last()))),
            QVariant::fromValue(QDBusObjectPath(kNoPrompt)) });
    }
    if (member == u"SearchItems") {
        const Attributes wanted = qdbus_cast<Attributes>(arguments.value(0));
        QStringList found;
        for (const StoredItem &stored : std::as_const(m_items)) {
            // A locked collection answers with an empty list, not an error. Items that still need
            // a KeePassXC grant are listed, as this answer has no separate locked list.
            if (stored.item.collection == name && !collectionLocked(name) && matches(wanted, stored.item.attributes))
                found.append(itemPath(stored));
        }
        return message.createReply(QVariant::fromValue(objectPaths(found)));
    }
    return failure(message, u"org.freedesktop.DBus.Error.UnknownMethod"_s, u"No such method "_s + member);
}

QDBusMessage FakeSecretService::itemCall(const QDBusMessage &message, StoredItem &item)
{
    const QString member = message.member();
    if (collectionLocked(item.item.collection))
        return lockedReply(message);
    if (member == u"Delete") {
        // Copied before the removal: `item` refers to an element of the list, which remove_if
        // overwrites as it shifts the rest.
        const QString path = itemPath(item);
        m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                          [&](const StoredItem &stored) { return itemPath(stored) == path; }),
            m_items.end());
        return message.createReply(QVariant::fromValue(QDBusObjectPath(kNoPrompt)));
    }
    if (member == u"GetSecret") {
        const QString session = qdbus_cast<QDBusObjectPath>(message.arguments().value(0)).path();
        if (!m_sessions.contains(session))
            return ++m_refusedSessions, noSession(message, m_flavor, session);
        return message.createReply(secretFor(item, session));
    }
    return failure(message, u"org.freedesktop.DBus.Error.UnknownMethod"_s, u"No such method "_s + member);
}

// A prompt leaves the queue once it is answered, so a later call on its path gets the unknown
// object error, as does a member other than Prompt and Dismiss.
QDBusMessage FakeSecretService::promptCall(const QDBusMessage &message, const QString &path)
{
    for (qsizetype i = 0; i < m_prompts.size(); ++i) {
        if (m_prompts.at(i).path != path)
            continue;
        if (message.member() == u"Prompt") {
            // A remembered refusal covers access prompts alone. The reply is sent here, ahead of
            // the signal, and the empty message returned keeps handleMessage from answering a
            // second time.
            if (m_prompts.at(i).asksAccess && m_refusedForGood.contains(m_prompts.at(i).client)) {
                const Prompt prompt = m_prompts.takeAt(i);
                // As KeePassXC answers a refusal it remembers: the call, then Completed at once.
                m_connection->send(message.createReply());
                emitSignal(path, kPromptInterface, u"Completed"_s, { true, prompt.dismissed });
                return {};
            }
            if (m_prompts.at(i).immediate) {
                const Prompt prompt = m_prompts.takeAt(i);
                const QVariant result = prompt.complete();
                // Answered first: the client listens for Completed once its Prompt call returns.
                m_connection->send(message.createReply());
                emitSignal(path, kPromptInterface, u"Completed"_s, { false, result });
                return {};
            }
            // From now on finishPrompt can answer this prompt, and the time noted here is what its
            // minimum delay is measured from.
            m_prompts[i].shown = true;
            m_prompts[i].shownAtMs = steadyMs();
            return message.createReply();
        }
        // Works on prompts that were not shown yet, too. The stored function is dropped without
        // running, so nothing gets unlocked or created.
        if (message.member() == u"Dismiss") {
            const Prompt prompt = m_prompts.takeAt(i);
            emitSignal(path, kPromptInterface, u"Completed"_s, { true, prompt.dismissed });
            return message.createReply();
        }
    }
    return noSuchObject(message);
}

} // namespace tunestead::testing
