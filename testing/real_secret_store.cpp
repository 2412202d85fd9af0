/*
 * Runs one of three real password stores (gnome-keyring, KeePassXC or kwalletd5) for a test, on a
 * private display and session bus and with its own folders. start() brings up the display, then
 * the bus, then the files the store needs; startStore() launches the store and waits until it
 * serves, and restart() repeats just that last part. State is read over D-Bus through the
 * connection named m_connectionName, while the store's windows are found by owner and title on
 * m_display and answered with typed keys. Steps that can fail with a reason return it as text,
 * empty on success.
 */
#include "testing/real_secret_store.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace tunestead::testing {

namespace {

// Bounds meant for a machine busy with other builds: the store's start, a change of its state or
// a window of its own (gcr's prompter is started on demand), and one call or tool run. Past them
// something is wrong, not slow.
constexpr int kRealStoreStartWaitMs = 60000;
constexpr int kRealStoreStateWaitMs = 30000;
constexpr int kRealStoreProcessWaitMs = 10000;
// A window that is answered but stays is answered again this often, then left for the test to fail on.
constexpr int kRealStoreAnswerTries = 3;
// kwalletd5 refuses a client's Diffie-Hellman key one byte short, which libsecret sends for one
// session in 256 (it drops a leading zero byte), and forgets about one new client's session in a
// hundred or two as soon as it has opened it ("Can't find session"): a new session is asked for,
// as the program does.
constexpr int kRealStoreSessionTries = 3;

// X keysyms, in the form that PrivateXDisplay::type() takes.
constexpr quint32 kRealStoreReturn = 0xff0d;
constexpr quint32 kRealStoreEscape = 0xff1b;
constexpr quint32 kRealStoreControl = 0xffe3;

const QString kRealStoreSecrets = u"org.freedesktop.secrets"_s;
const QString kRealStoreSecretsPath = u"/org/freedesktop/secrets"_s;
const QString kRealStoreServiceInterface = u"org.freedesktop.Secret.Service"_s;
const QString kRealStoreWallet = u"Default keyring"_s;
const QString kRealStoreWalletService = u"org.kde.kwalletd5"_s;
const QString kRealStoreWalletPath = u"/modules/kwalletd5"_s;
const QString kRealStoreWalletInterface = u"org.kde.KWallet"_s;

/// Throwaway passwords: these keyrings hold nothing but what the tests put there. The wallet's is
/// the one it was made with (testing/real_stores).
const QString kRealStoreKeyringPassword = u"tunesteadtest"_s;
const QString kRealStoreWalletPassword = u"kwallettest1"_s;

/// A KeePassXC database with its root group exposed over the Secret Service: KeePassXC reads the
/// group's uuid, in its dashed form, from the database's custom data.
constexpr char kRealStoreDatabaseXml[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<KeePassFile>
 <Meta>
  <Generator>Tunestead tests</Generator>
  <DatabaseName>Tunestead test</DatabaseName>
  <RecycleBinEnabled>True</RecycleBinEnabled>
  <CustomData>
   <Item><Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}</Value></Item>
  </CustomData>
 </Meta>
 <Root>
  <Group>
   <UUID>ChssPU5fYHGCk6S1xtfo+Q==</UUID>
   <Name>Root</Name>
  </Group>
 </Root>
</KeePassFile>
)";

/// A database like the one above, named `name`, with a group of its own exposed, holding `items`.
QByteArray realStoreDatabaseXml(const QString &name, const QList<RealSecretStore::HeldItem> &items = {})
{
    // A new id for each database, so that databases open side by side do not expose groups with
    // the same uuid.
    const QUuid group = QUuid::createUuid();
    QByteArray xml(kRealStoreDatabaseXml);
    QByteArray entries;
    // Escapes the value for XML, so "a&b" is written as "a&amp;b"; the key is written as it is.
    // The value passes through QString::fromUtf8(), so a secret has to be valid UTF-8 to arrive
    // unchanged.
    const auto field = [](const QByteArray &key, const QByteArray &value) -> QByteArray {
        return "<String><Key>" + key + "</Key><Value>" + QString::fromUtf8(value).toHtmlEscaped().toUtf8()
            + "</Value></String>";
    };
    for (const RealSecretStore::HeldItem &item : items) {
        // KeePassXC serves an entry's own fields as the item's attributes.
        entries += "<Entry><UUID>" + QUuid::createUuid().toRfc4122().toBase64() + "</UUID>"
            + field("Title", (item.service + u' ' + item.account).toUtf8()) + field("Password", item.secret)
            + field("xdg:schema", TUNESTEAD_BUNDLE_ID ".Item") + field("service", item.service.toUtf8())
            + field("account", item.account.toUtf8()) + "</Entry>";
    }
    // The entries go right behind the group's name and so inside the root group, the one that is
    // exposed. These replacements look for the template's text word for word: a change there needs
    // the same change here.
    xml.replace(QByteArray("<Name>Root</Name>"), QByteArray(QByteArray("<Name>Root</Name>") + entries));
    const QByteArray named = "<DatabaseName>" + name.toUtf8() + "</DatabaseName>";
    xml.replace("<DatabaseName>Tunestead test</DatabaseName>", named);
    xml.replace("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", group.toByteArray(QUuid::WithBraces));
    // The same uuid in its second form, the base64 of its 16 raw bytes. It has to name the same
    // group as the dashed form in the custom data, or the exposed group would not exist.
    const QByteArray groupId = group.toRfc4122().toBase64();
    xml.replace("ChssPU5fYHGCk6S1xtfo+Q==", groupId);
    return xml;
}

// Makes the parent folders first. False when the file cannot be opened or not all of the contents
// are accepted.
bool writeRealStoreFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// "t1" gives 0x74 and 0x31. Shift is not added, so the text has to be lower case letters and
// digits, as both test passwords are.
QList<quint32> realStoreKeysOf(const QString &text)
{
    QList<quint32> keys;
    // Latin letters and digits are their own keysyms.
    for (const QChar c : text)
        keys << quint32(c.unicode());
    return keys;
}

} // namespace

// QtDBus keeps connections by name for the whole process; the random part keeps two stores in one
// test from sharing one.
RealSecretStore::RealSecretStore(Kind kind)
    : m_kind(kind)
    , m_connectionName(u"tunestead-real-store-"_s + QUuid::createUuid().toString(QUuid::Id128))
{
}

RealSecretStore::~RealSecretStore()
{
    // The store ends first, while its bus and display still serve it; then this process leaves the
    // bus, and only then do the bus and the display go.
    stop();
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_bus.stop();
    m_display.stop();
}

// Leaves `kind` as it was when the name is unknown.
bool RealSecretStore::kindNamed(const QString &name, Kind &kind)
{
    static const QMap<QString, Kind> kinds { { u"gnome-keyring"_s, Kind::gnomeKeyring },
        { u"keepassxc"_s, Kind::keePassXC }, { u"kwallet"_s, Kind::kWallet } };
    if (!kinds.contains(name))
        return false;
    kind = kinds.value(name);
    return true;
}

QString RealSecretStore::unlockWindowTitle() const
{
    switch (m_kind) {
    case Kind::gnomeKeyring:
        return u"Unlock Login Keyring"_s;
    case Kind::keePassXC:
        return u"Unlock Database - KeePassXC"_s;
    case Kind::kWallet:
        return u"KDE Wallet Service"_s;
    }
    return {};
}

QString RealSecretStore::accessRequestTitle()
{
    return u"Access Request"_s;
}

QString RealSecretStore::password() const
{
    return m_kind == Kind::kWallet ? kRealStoreWalletPassword : kRealStoreKeyringPassword;
}

QString RealSecretStore::collectionPath() const
{
    switch (m_kind) {
    case Kind::gnomeKeyring:
        return u"/org/freedesktop/secrets/collection/login"_s;
    case Kind::keePassXC:
        // KeePassXC names the collection after the database's file.
        return u"/org/freedesktop/secrets/collection/tunestead"_s;
    case Kind::kWallet:
        // The wallet's name with its space written as _20, since a D-Bus object path allows only
        // letters, digits and underscores between its slashes.
        return u"/org/freedesktop/secrets/collection/Default_20keyring"_s;
    }
    return {};
}

QString RealSecretStore::keyringLabel() const
{
    switch (m_kind) {
    case Kind::gnomeKeyring:
        return u"Login"_s;
    case Kind::keePassXC:
        return u"Tunestead test"_s;
    case Kind::kWallet:
        return kRealStoreWallet;
    }
    return {};
}

// A handle to the connection that start() opened under this name. Before start() it is a
// disconnected one, on which calls fail.
QDBusConnection RealSecretStore::connection() const
{
    return QDBusConnection(m_connectionName);
}

QString RealSecretStore::start()
{
    static const QMap<Kind, QStringList> programs { { Kind::gnomeKeyring, { u"gnome-keyring-daemon"_s } },
        { Kind::keePassXC, { u"keepassxc"_s, u"keepassxc-cli"_s } }, { Kind::kWallet, { u"kwalletd5"_s } } };
    // Checked before anything is started, so a missing program costs no display or bus.
    for (const QString &program : programs.value(m_kind)) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program + u" is not installed (scripts/setup installs it)"_s;
    }
    if (!m_folder.isValid())
        return u"Could not make a folder for the store"_s;
    for (const char *sub : { "home", "config", "data/keyrings", "cache", "runtime", "tmp" })
        QDir().mkpath(m_folder.filePath(QString::fromLatin1(sub)));
    QFile::setPermissions(m_folder.filePath(u"runtime"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The display comes before the bus because its name belongs in the environment the bus gets
    // and hands on to the programs it starts, such as the prompter.
    if (QString why = m_display.start(); !why.isEmpty())
        return why;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // KeePassXC keeps its single-instance socket in the temporary folder: one of its own, or a
    // KeePassXC of another test would take this one's database.
    const QMap<QString, QString> own { { u"HOME"_s, u"home"_s }, { u"XDG_CONFIG_HOME"_s, u"config"_s },
        { u"XDG_DATA_HOME"_s, u"data"_s }, { u"XDG_CACHE_HOME"_s, u"cache"_s },
        { u"XDG_RUNTIME_DIR"_s, u"runtime"_s }, { u"TMPDIR"_s, u"tmp"_s } };
    // Each variable points at a folder made above: XDG_DATA_HOME, for instance, becomes "data"
    // inside m_folder.
    for (auto it = own.constBegin(); it != own.constEnd(); ++it)
        environment.insert(it.key(), m_folder.filePath(it.value()));
    environment.insert(u"DISPLAY"_s, m_display.name());
    // The store has to show real windows on the private display, whatever Qt platform the test
    // itself runs on.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // Inherited values would lead the store to the surrounding desktop's bus, keyring or Wayland
    // display. The bus address is set again below, once the new bus has named it.
    for (const char *name : { "QT_QPA_PLATFORMTHEME", "SECRET_SERVICE_BUS_NAME", "GNOME_KEYRING_CONTROL",
             "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY" })
        environment.remove(QString::fromLatin1(name));
    m_bus.setEnvironment(environment);
    if (m_kind == Kind::gnomeKeyring) {
        // gnome-keyring asks gcr's prompter, started on demand, for every password.
        m_bus.setActivatableServices({ { u"org.gnome.keyring.SystemPrompter"_s, u"/usr/libexec/gcr-prompter"_s } });
    }
    if (QString why = m_bus.start(); !why.isEmpty())
        return why;
    // From here the environment is complete. It is kept in m_store, from which secret-tool and the
    // later KeePassXC runs take theirs.
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
    m_store.setProcessEnvironment(environment);
    // Registers the connection under m_connectionName, where connection() finds it.
    if (!QDBusConnection::connectToBus(m_bus.address(), m_connectionName).isConnected())
        return u"Could not connect to the store's bus"_s;

    if (m_kind == Kind::keePassXC) {
        // KeePassXC's Secret Service integration is off by default; without this setting it would
        // not serve the database on the bus.
        writeRealStoreFile(m_folder.filePath(u"config/keepassxc/keepassxc.ini"_s), "[FdoSecrets]\nEnabled=true\n");
        writeRealStoreFile(m_folder.filePath(u"tunestead.xml"_s), kRealStoreDatabaseXml);
        // -p asks for a new password, which is read twice, hence the two lines written to it. -t
        // 100 aims at a decryption time of 100 ms, so that opening the database stays quick.
        QProcess import;
        import.setProcessEnvironment(environment);
        import.start(u"keepassxc-cli"_s,
            { u"import"_s, u"-q"_s, u"-p"_s, u"-t"_s, u"100"_s, m_folder.filePath(u"tunestead.xml"_s),
                m_folder.filePath(u"tunestead.kdbx"_s) });
        import.write((kRealStoreKeyringPassword + u"\n"_s + kRealStoreKeyringPassword + u"\n"_s).toUtf8());
        import.closeWriteChannel();
        if (!import.waitForFinished(kRealStoreStartWaitMs) || import.exitCode() != 0)
            return u"keepassxc-cli could not make the database: "_s + QString::fromLocal8Bit(import.readAllStandardError());
    } else if (m_kind == Kind::kWallet) {
        // Both files are needed: the wallet's key is derived from the password together with the
        // salt.
        for (const char *suffix : { ".kwl", ".salt" }) {
            const QString name = kRealStoreWallet + QString::fromLatin1(suffix);
            const QString target = m_folder.filePath(u"data/kwalletd/"_s + name);
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (!QFile::copy(QStringLiteral(TUNESTEAD_REAL_STORES_DATA "/") + name, target))
                return u"Could not copy the test wallet "_s + name;
            // QFile::copy() carries the source's permissions over, so a read-only original would
            // leave a wallet that kwalletd5 cannot write.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
        writeRealStoreFile(m_folder.filePath(u"config/kwalletrc"_s), "[Wallet]\nDefault Wallet=" + kRealStoreWallet.toUtf8() + "\n");
    }
    return startStore();
}

QString RealSecretStore::startStore()
{
    // Both output channels go to one file, which waitForService() quotes on failure. Append keeps
    // the output of earlier runs across a restart().
    m_store.setProcessChannelMode(QProcess::MergedChannels);
    m_store.setStandardOutputFile(m_folder.filePath(u"store.log"_s), QIODevice::Append);
    switch (m_kind) {
    case Kind::gnomeKeyring:
        // A password on stdin makes the "login" keyring and unlocks it.
        m_store.start(u"gnome-keyring-daemon"_s, { u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s });
        // Written without a newline, unlike for KeePassXC: the daemon takes everything up to the
        // end of input as the password.
        m_store.write(kRealStoreKeyringPassword.toUtf8());
        break;
    case Kind::keePassXC:
        m_store.start(u"keepassxc"_s, { u"--pw-stdin"_s, m_folder.filePath(u"tunestead.kdbx"_s) });
        m_store.write((kRealStoreKeyringPassword + u"\n"_s).toUtf8());
        break;
    case Kind::kWallet:
        m_store.start(u"kwalletd5"_s, {});
        break;
    }
    if (!m_store.waitForStarted(kRealStoreProcessWaitMs))
        return u"The store did not start: "_s + m_store.errorString();
    // Ends the input after what was written, which is what gnome-keyring-daemon waits for before
    // it uses the password.
    m_store.closeWriteChannel();
    return waitForService();
}

QString RealSecretStore::waitForService()
{
    // The name is checked first, then the collection. collectionLocked() is also true when the
    // read fails, so a collection that is not served yet counts as not ready.
    const auto ready = [this] {
        if (!connection().interface()->isServiceRegistered(kRealStoreSecrets))
            return false;
        // gnome-keyring and KeePassXC start open, the wallet closed.
        return m_kind == Kind::kWallet || !collectionLocked();
    };
    if (!QTest::qWaitFor(ready, kRealStoreStartWaitMs)) {
        QFile log(m_folder.filePath(u"store.log"_s));
        log.open(QIODevice::ReadOnly);
        // Only the last 2000 characters of the log are quoted, where the reason for a failed start
        // is most likely to be.
        return u"The store did not serve an open collection within %1 s; it said: "_s.arg(kRealStoreStartWaitMs / 1000)
            + QString::fromLocal8Bit(log.readAll()).right(2000);
    }
    return {};
}

void RealSecretStore::stop()
{
    // Ends the store alone: the bus, the display and the files stay, so startStore() can run again
    // on them.
    if (m_store.state() == QProcess::NotRunning)
        return;
    m_store.terminate();
    // KeePassXC does not end while one of its dialogs is open.
    if (!m_store.waitForFinished(kRealStoreProcessWaitMs)) {
        m_store.kill();
        m_store.waitForFinished(kRealStoreProcessWaitMs);
    }
}

QString RealSecretStore::restart()
{
    // What the store saved stays in m_folder, so a restarted store comes back with its earlier
    // items.
    stop();
    // KeePassXC opens the databases of its last run again: the other ones go with their files.
    for (const QString &name : std::as_const(m_otherDatabases))
        QFile::remove(m_folder.filePath(name + u".kdbx"_s));
    m_otherDatabases.clear();
    return startStore();
}

QString RealSecretStore::otherCollectionPath(const QString &name)
{
    // KeePassXC names the collection after the database's file.
    return u"/org/freedesktop/secrets/collection/"_s + name;
}

QString RealSecretStore::openLockedDatabases(const QStringList &names, const QMap<QString, QList<HeldItem>> &holding)
{
    // The databases are made and opened one after the other. The first failure ends the work and
    // leaves the earlier ones open.
    if (m_kind != Kind::keePassXC)
        return u"Only KeePassXC holds several databases"_s;
    for (const QString &name : names) {
        const QString source = m_folder.filePath(name + u".xml"_s);
        const QString database = m_folder.filePath(name + u".kdbx"_s);
        // A name that `holding` does not list gets an empty list from value(), and so a database
        // without entries.
        writeRealStoreFile(source, realStoreDatabaseXml(name, holding.value(name)));
        QProcess import;
        import.setProcessEnvironment(m_store.processEnvironment());
        import.start(u"keepassxc-cli"_s, { u"import"_s, u"-q"_s, u"-p"_s, u"-t"_s, u"100"_s, source, database });
        import.write((kRealStoreKeyringPassword + u"\n"_s + kRealStoreKeyringPassword + u"\n"_s).toUtf8());
        import.closeWriteChannel();
        if (!import.waitForFinished(kRealStoreStartWaitMs) || import.exitCode() != 0)
            return u"keepassxc-cli could not make the database: "_s + QString::fromLocal8Bit(import.readAllStandardError());
        // Noted before the file is handed over, so restart() removes it even if one of the next
        // steps fails.
        m_otherDatabases.append(name);
        // A second start hands the file to the running KeePassXC, which opens it locked.
        QProcess open;
        // The same environment also means the same temporary folder, which is how the second
        // program finds the socket of the running one.
        open.setProcessEnvironment(m_store.processEnvironment());
        open.start(u"keepassxc"_s, { database });
        // The second program ends by itself once it has handed the file over; one that still runs
        // after the wait did not find the first.
        if (!open.waitForFinished(kRealStoreStartWaitMs)) {
            open.kill();
            open.waitForFinished();
            return u"keepassxc did not hand "_s + name + u" to the running one"_s;
        }
        const QString path = otherCollectionPath(name);
        // Needs a valid answer that says locked. collectionLocked() would not do here, as it also
        // calls a collection locked that is not served at all.
        const auto served = [&] {
            QDBusMessage get = QDBusMessage::createMethodCall(
                kRealStoreSecrets, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
            get << u"org.freedesktop.Secret.Collection"_s << u"Locked"_s;
            const QDBusReply<QDBusVariant> reply = connection().call(get, QDBus::Block, kRealStoreProcessWaitMs);
            return reply.isValid() && reply.value().variant().toBool();
        };
        if (!QTest::qWaitFor(served, kRealStoreStateWaitMs))
            return u"KeePassXC did not serve "_s + name + u" locked within 10 s"_s;
    }
    return {};
}

QStringList RealSecretStore::collectionPaths() const
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kRealStoreSecrets, kRealStoreSecretsPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << kRealStoreServiceInterface << u"Collections"_s;
    const QDBusReply<QDBusVariant> reply = connection().call(get, QDBus::Block, kRealStoreProcessWaitMs);
    QStringList paths;
    if (reply.isValid()) {
        // qdbus_cast reads the list whether the variant holds it ready made or as a QDBusArgument
        // still to be unpacked. When the call fails the result is simply empty.
        for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(reply.value().variant()))
            paths.append(path.path());
    }
    return paths;
}

QString RealSecretStore::defaultCollectionPath() const
{
    QDBusMessage read = QDBusMessage::createMethodCall(
        kRealStoreSecrets, kRealStoreSecretsPath, kRealStoreServiceInterface, u"ReadAlias"_s);
    read << u"default"_s;
    // A service without a default collection answers with the path "/", which matches no
    // collection; a failed call gives an empty string.
    const QDBusReply<QDBusObjectPath> reply = connection().call(read, QDBus::Block, kRealStoreProcessWaitMs);
    return reply.isValid() ? reply.value().path() : QString();
}

QStringList RealSecretStore::inUnlockOrder(const QStringList &names) const
{
    // The default collection goes first and the others keep the order in which the service lists
    // them. With the collections tunestead, a and b, b as default and the names a and b, the loop
    // appends a, then puts b in front: b, a. Names that the service does not list are left out.
    QStringList ordered;
    const QString first = defaultCollectionPath();
    for (const QString &path : collectionPaths()) {
        for (const QString &name : names) {
            if (path != otherCollectionPath(name))
                continue;
            if (path == first)
                ordered.prepend(name);
            else
                ordered.append(name);
        }
    }
    return ordered;
}

bool RealSecretStore::collectionLocked() const
{
    return collectionLocked(collectionPath());
}

bool RealSecretStore::collectionLocked(const QString &path) const
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kRealStoreSecrets, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.freedesktop.Secret.Collection"_s << u"Locked"_s;
    const QDBusReply<QDBusVariant> reply = connection().call(get, QDBus::Block, kRealStoreProcessWaitMs);
    // A failed read counts as locked. Waiting for an open collection therefore goes on through
    // errors, but a wait for a locked one also ends when the store no longer answers.
    return !reply.isValid() || reply.value().variant().toBool();
}

bool RealSecretStore::isOpen() const
{
    if (m_kind != Kind::kWallet)
        return !collectionLocked();
    // The wallet is asked through kwalletd5's own interface and not through the Secret Service. A
    // call that fails counts as not open.
    QDBusMessage call = QDBusMessage::createMethodCall(kRealStoreWalletService, kRealStoreWalletPath, kRealStoreWalletInterface, u"isOpen"_s);
    call << kRealStoreWallet;
    const QDBusReply<bool> reply = connection().call(call, QDBus::Block, kRealStoreProcessWaitMs);
    return reply.isValid() && reply.value();
}

int RealSecretStore::itemCount(const QString &service) const
{
    // Needed before the map can be sent: QtDBus has to know the type to write it as a dictionary
    // of strings.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage search = QDBusMessage::createMethodCall(
        kRealStoreSecrets, u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service"_s, u"SearchItems"_s);
    const QMap<QString, QString> attributes { { u"xdg:schema"_s, QStringLiteral(TUNESTEAD_BUNDLE_ID ".Item") },
        { u"service"_s, service } };
    search << QVariant::fromValue(attributes);
    const QDBusMessage reply = connection().call(search, QDBus::Block, kRealStoreProcessWaitMs);
    // SearchItems answers with two lists, the unlocked items and the locked ones. Anything else
    // gives -1, which a test can tell from a count of 0.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return -1;
    const auto open = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    // Both lists count, so 2 open items and 1 locked one give 3, and locking a collection does not
    // make its items seem lost.
    return int(open.size() + locked.size());
}

QString RealSecretStore::storeAsAnotherProgram(const QString &service, const QString &account, const QByteArray &secret)
{
    QString failure;
    // A separate process has a connection of its own, so the store sees a different client. Only
    // the two session errors checked below lead to another try; any other failure ends the loop at
    // once.
    for (int attempt = 0; attempt < kRealStoreSessionTries; ++attempt) {
        QProcess tool;
        tool.setProcessEnvironment(m_store.processEnvironment());
        tool.start(u"secret-tool"_s,
            { u"store"_s, u"--label="_s + service + u" "_s + account, u"xdg:schema"_s,
                QStringLiteral(TUNESTEAD_BUNDLE_ID ".Item"), u"service"_s, service, u"account"_s, account });
        // secret-tool reads the secret from its input up to the end, so it goes in without a
        // newline, which would become part of it.
        tool.write(secret);
        tool.closeWriteChannel();
        // Not tried again: a tool that waits for an answer to a prompt would only wait a second
        // time.
        if (!tool.waitForFinished(kRealStoreStateWaitMs)) {
            tool.kill();
            tool.waitForFinished();
            return u"secret-tool did not end within %1 s (a prompt of the store's?)"_s.arg(kRealStoreStateWaitMs / 1000);
        }
        if (tool.exitCode() == 0)
            return {};
        failure = QString::fromLocal8Bit(tool.readAllStandardError());
        if (!failure.contains(u"Client public key size is invalid"_s) && !failure.contains(u"Can't find session"_s))
            break;
    }
    return u"secret-tool failed: "_s + failure;
}

QList<qint64> RealSecretStore::windowOwners() const
{
    QList<qint64> owners;
    if (m_store.state() != QProcess::NotRunning)
        owners << m_store.processId();
    // The prompts of gnome-keyring belong to another process, which the bus starts on demand. Its
    // id is asked for at each call, because the prompter comes and goes; while it does not run the
    // reply is an error and nothing is added.
    if (m_kind == Kind::gnomeKeyring) {
        const QDBusReply<uint> prompter
            = connection().interface()->servicePid(u"org.gnome.keyring.SystemPrompter"_s);
        if (prompter.isValid())
            owners << qint64(prompter.value());
    }
    return owners;
}

QStringList RealSecretStore::shownWindows() const
{
    QStringList titles;
    for (const qint64 owner : windowOwners())
        titles << m_display.visibleWindowTitles(owner);
    return titles;
}

bool RealSecretStore::waitForWindow(const QString &title, int timeoutMs)
{
    // A part of the title is enough, so a window that adds the database's name to its title is
    // found too.
    return QTest::qWaitFor(
        [&] {
            const QStringList shown = shownWindows();
            return std::any_of(shown.cbegin(), shown.cend(), [&](const QString &one) { return one.contains(title); });
        },
        timeoutMs);
}

quint32 RealSecretStore::focusWindow(const QString &title)
{
    // `title` may be a part of the shown title, but PrivateXDisplay::window() compares whole
    // titles, so it is given the full one found here. The first match wins, and 0 means that none
    // was there.
    for (const qint64 owner : windowOwners()) {
        for (const QString &shown : m_display.visibleWindowTitles(owner)) {
            if (!shown.contains(title))
                continue;
            const auto [window, place] = m_display.window(owner, shown);
            // The window closed between the two lookups; the search goes on.
            if (!window)
                continue;
            m_display.focus(window);
            // The dialog takes the focus a moment after the server gave it.
            QTest::qWait(200);
            return window;
        }
    }
    return 0;
}

bool RealSecretStore::answerWindow(const QString &title, bool accept, const QString &text)
{
    // The result means different things for the two answers. When dismissing, true says that the
    // window is gone; when accepting, it says only that Return was typed, and the caller has to
    // wait for the effect.
    const quint32 window = focusWindow(title);
    if (!window)
        return false;
    if (!accept) {
        // On a busy machine the dialog may not have taken the focus yet: the key then goes
        // to the window behind it, and the dialog is dismissed again until it goes.
        for (int tries = 0; tries < kRealStoreAnswerTries; ++tries) {
            if (!m_display.type({ kRealStoreEscape }))
                return false;
            if (QTest::qWaitFor([&] { return !m_display.isViewable(window); }, kRealStoreProcessWaitMs))
                return true;
            // The window is still shown, so the key may have gone elsewhere: the focus is given
            // again before the next try.
            m_display.focus(window);
        }
        return false;
    }
    // Each key is pressed and let go before the next. Sent as one chord the keys would all be held
    // together, and a doubled letter would not be typed twice.
    for (const quint32 key : realStoreKeysOf(text))
        m_display.type({ key });
    return m_display.type({ kRealStoreReturn });
}

bool RealSecretStore::pressInWindow(const QString &title, const QList<QList<quint32>> &chords)
{
    // Each inner list is one chord held together, and the chords follow one another. A key the
    // keyboard lacks ends the sequence with the earlier chords already typed.
    if (!focusWindow(title))
        return false;
    for (const QList<quint32> &chord : chords) {
        if (!m_display.type(chord))
            return false;
    }
    return true;
}

bool RealSecretStore::allowAccessRequest()
{
    const auto gone = [this] { return shownWindows().filter(accessRequestTitle()).isEmpty(); };
    if (!waitForWindow(accessRequestTitle(), kRealStoreStateWaitMs))
        return false;
    for (int tries = 0; tries < kRealStoreAnswerTries; ++tries) {
        // answerWindow() fails when it finds no window. If the request is also gone, an earlier
        // Return worked after its wait had run out, and that is success.
        if (!answerWindow(accessRequestTitle(), true) && gone())
            return true;
        // 30000 / 6 gives 5 seconds for each try, so a Return that was lost is typed again soon
        // and the three waits together take at most 15 seconds.
        if (QTest::qWaitFor(gone, kRealStoreStateWaitMs / 6))
            return true;
    }
    return false;
}

bool RealSecretStore::denyAllAndFuture()
{
    constexpr quint32 tab = 0xff09;
    constexpr quint32 space = 0x20;
    // Three steps of Tab, then Space on the control reached. This rests on the tab order of
    // KeePassXC's dialog, so a change there would press something else.
    if (m_kind != Kind::keePassXC || !pressInWindow(accessRequestTitle(), { { tab }, { tab }, { tab }, { space } }))
        return false;
    // Waits until no request is shown, since typing the keys alone does not tell whether the
    // dialog took them.
    return QTest::qWaitFor(
        [this] { return shownWindows().filter(accessRequestTitle()).isEmpty(); }, kRealStoreStateWaitMs);
}

void RealSecretStore::dismissEveryWindow()
{
    for (const QString &title : { accessRequestTitle(), unlockWindowTitle() }) {
        // answerWindow() returns false once no window with this title is left, which ends the
        // loop. Otherwise the wait lets the dismissed window go before the next look, so up to
        // three windows in a row are closed for each title.
        for (int tries = 0; tries < kRealStoreAnswerTries && answerWindow(title, false); ++tries)
            std::ignore = QTest::qWaitFor(
                [&] { return !shownWindows().join(u'\n').contains(title); }, kRealStoreProcessWaitMs);
    }
}

QString RealSecretStore::lock()
{
    // Each store is locked in its own way, but the result is judged in one place, after the
    // switch.
    switch (m_kind) {
    case Kind::gnomeKeyring: {
        // What seahorse does for its user.
        QDBusMessage call = QDBusMessage::createMethodCall(kRealStoreSecrets, kRealStoreSecretsPath, kRealStoreServiceInterface, u"Lock"_s);
        call << QVariant::fromValue(QList<QDBusObjectPath> { QDBusObjectPath(collectionPath()) });
        const QDBusMessage reply = connection().call(call, QDBus::Block, kRealStoreProcessWaitMs);
        if (reply.type() == QDBusMessage::ErrorMessage)
            return u"Lock failed: "_s + reply.errorMessage();
        break;
    }
    case Kind::keePassXC: {
        // Ctrl+L in its main window.
        QString main;
        // The main window's title ends in the program's name and holds [Locked] while the database
        // is closed, so this picks the title of an open one.
        for (const QString &shown : m_display.visibleWindowTitles(m_store.processId())) {
            if (shown.endsWith(u" - KeePassXC"_s) && !shown.contains(u"[Locked]"_s))
                main = shown;
        }
        const auto [window, place] = m_display.window(m_store.processId(), main);
        if (!window)
            return u"KeePassXC shows no open database window"_s;
        m_display.focus(window);
        QTest::qWait(200);
        // Sent as one chord, so Control is held while L is struck. The letter's character code is
        // also its keysym.
        m_display.type({ kRealStoreControl, quint32('l') });
        break;
    }
    case Kind::kWallet: {
        QDBusMessage call = QDBusMessage::createMethodCall(kRealStoreWalletService, kRealStoreWalletPath, kRealStoreWalletInterface, u"close"_s);
        // The second argument forces the closing, also while other programs have the wallet open.
        call << kRealStoreWallet << true;
        const QDBusMessage reply = connection().call(call, QDBus::Block, kRealStoreProcessWaitMs);
        if (reply.type() == QDBusMessage::ErrorMessage)
            return u"Closing the wallet failed: "_s + reply.errorMessage();
        break;
    }
    }
    // Read through the Secret Service for all three stores, because that is where a client sees
    // the change, and it can come a moment after the request.
    if (!QTest::qWaitFor([this] { return collectionLocked(); }, kRealStoreStateWaitMs))
        return u"The keyring did not read as locked within %1 s"_s.arg(kRealStoreStateWaitMs / 1000);
    return {};
}

QString RealSecretStore::unlockInItsOwnWindow()
{
    switch (m_kind) {
    case Kind::gnomeKeyring: {
        // Another program's request, answered in gcr's prompt: the prompt belongs to the
        // connection that asked for it.
        QDBusMessage call = QDBusMessage::createMethodCall(kRealStoreSecrets, kRealStoreSecretsPath, kRealStoreServiceInterface, u"Unlock"_s);
        // Unlock answers with two values: the collections opened at once and the path of a prompt.
        // The path "/" means that there is nothing to ask.
        call << QVariant::fromValue(QList<QDBusObjectPath> { QDBusObjectPath(collectionPath()) });
        const QDBusMessage reply = connection().call(call, QDBus::Block, kRealStoreProcessWaitMs);
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().size() != 2)
            return u"Unlock failed: "_s + reply.errorMessage();
        const QString prompt = reply.arguments().at(1).value<QDBusObjectPath>().path();
        if (prompt != u"/"_s) {
            QDBusMessage show = QDBusMessage::createMethodCall(
                kRealStoreSecrets, prompt, u"org.freedesktop.Secret.Prompt"_s, u"Prompt"_s);
            show << QString();
            // This call only makes the prompt appear and does not wait for the password. The
            // outcome is read from isOpen() at the end, not from the prompt's own signal.
            connection().call(show, QDBus::Block, kRealStoreProcessWaitMs);
        }
        break;
    }
    case Kind::keePassXC:
        break;
    case Kind::kWallet: {
        // Another program opening the wallet, whose password kwalletd5 asks for in its window.
        QDBusMessage call = QDBusMessage::createMethodCall(kRealStoreWalletService, kRealStoreWalletPath, kRealStoreWalletInterface, u"open"_s);
        // The 0 is the id of a parent window, of which there is none, and the text is the name
        // under which the wallet is opened.
        call << kRealStoreWallet << qlonglong(0) << u"another program"_s;
        // Must not block: kwalletd5 replies only after the password has been given, and it is this
        // same thread that types it further down.
        connection().asyncCall(call, 60000);
        break;
    }
    }
    // KeePassXC needs no request from another program: its main window asks for the password
    // itself while the database is locked.
    if (m_kind == Kind::keePassXC) {
        const QString locked = u"tunestead.kdbx [Locked] - KeePassXC"_s;
        if (!waitForWindow(locked, kRealStoreStateWaitMs))
            return u"KeePassXC showed no locked database window within %1 s; it shows: "_s.arg(kRealStoreStateWaitMs / 1000)
                + shownWindows().join(u", "_s);
        answerWindow(locked, true, kRealStoreKeyringPassword);
    } else {
        if (!waitForWindow(unlockWindowTitle(), kRealStoreStateWaitMs))
            return u"The store showed no password window within %1 s; it shows: "_s.arg(kRealStoreStateWaitMs / 1000)
                + shownWindows().join(u", "_s);
        answerWindow(unlockWindowTitle(), true, password());
    }
    // The results of answerWindow() are not used above; whether the password worked is decided
    // here, by the store's own state.
    if (!QTest::qWaitFor([this] { return isOpen(); }, kRealStoreStateWaitMs))
        return u"The store was not open %1 s after its password was typed; it shows: "_s.arg(kRealStoreStateWaitMs / 1000)
            + shownWindows().join(u", "_s);
    return {};
}

} // namespace tunestead::testing
