#include "kit/async/clock.h"
#include "kit/async/spawn.h"
#include "kit/keychain/keychain_test_support.h"
#include "kit/keychain/libsecret_keychain_store.h"
#include "kit/keychain/secret_service_watch.h"
#include "kit/keychain/secret_service_worker.h"
#include "testing/environment_override.h"
#include "testing/fake_secret_service.h"
#include "testing/test_metatypes.h"
#include "testing/test_registry.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QScopeGuard>
#include <QTest>

#include <gio/gio.h>

#include <atomic>
#include <memory>

using namespace std::chrono_literals;
using namespace tunestead;
using namespace tunestead::testing;

namespace {

using Attributes = QMap<QString, QString>;

// A call reaching a service on the test's bus: well under a second, seconds on a busy machine.
constexpr int kReachWaitMs = 20000;

bool hasSessionBus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

/// Whether GLib, which libsecret talks through, reaches the session bus now.
bool glibReachesTheSessionBus()
{
    GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection)
        return false;
    g_object_unref(connection);
    return true;
}

/// Makes a call over the session connection libsecret shares, so that every signal the bus sent it
/// before (a bus name's owner changing) has reached it: the bus keeps one connection's messages
/// in order.
void libsecretsConnectionHasSeen(const QString &busName)
{
    GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection)
        return;
    const QByteArray name = busName.toUtf8();
    GVariant *reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.constData()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    g_object_unref(connection);
}

/// Points the session bus at nothing for one scope. GLib keeps a connection that failed as its
/// session bus, with its error, until a thread of its own lets go of it a moment after the
/// failure was reported; until then every new connection gets that error. So `restore` waits
/// for the real bus to be reachable again, and a later test never inherits the failure.
class NoSessionBus
{
public:
    NoSessionBus()
        : m_override(std::make_unique<EnvironmentOverride>(
              "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tunestead-test-bus"))
    {
        // Likewise GLib hands out the session connection it still holds, whatever the address
        // says now, until the last user of it (a store's worker thread) has let go.
        m_absent = QTest::qWaitFor([] { return !glibReachesTheSessionBus(); }, kReachWaitMs);
    }
    /// Whether GLib found no session bus once the override was in force.
    bool isAbsent() const { return m_absent; }
    ~NoSessionBus() { restore(); }
    NoSessionBus(const NoSessionBus &) = delete;
    NoSessionBus &operator=(const NoSessionBus &) = delete;

    bool restore()
    {
        if (!m_override)
            return true;
        m_override.reset();
        return !hasSessionBus() || QTest::qWaitFor(glibReachesTheSessionBus, kReachWaitMs);
    }

private:
    std::unique_ptr<EnvironmentOverride> m_override;
    bool m_absent = false;
};

/// Owns a bus name and takes every call to it without ever answering: a Secret Service that hangs.
class SilentSecretService : public QDBusVirtualObject
{
public:
    SilentSecretService()
        : m_name(QStringLiteral("org.tunestead.test.Silent") + QUuid::createUuid().toString(QUuid::Id128))
    {
    }
    ~SilentSecretService() override
    {
        QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/org/freedesktop/secrets"));
        QDBusConnection::sessionBus().unregisterService(m_name);
    }

    bool start()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerService(m_name)
            && bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), this, QDBusConnection::SubPath);
    }
    QString name() const { return m_name; }

    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override
    {
        ++m_calls;
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
    /// The calls that reached it so far (none is answered).
    int calls() const { return m_calls; }

private:
    QString m_name;
    std::atomic<int> m_calls = 0;
};

/// Asks the Secret Service itself about the item of `service` and `account`, as other keyring
/// tools see it: its label and attributes.
std::optional<std::pair<QString, Attributes>> itemAsSeenOnTheBus(const QString &service, const QString &account)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage search = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("SearchItems"));
    search << QVariant::fromValue(
        Attributes { { QStringLiteral("service"), service }, { QStringLiteral("account"), account } });
    const QDBusMessage found = bus.call(search);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
        return std::nullopt;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    if (unlocked.size() != 1)
        return std::nullopt;

    auto property = [&](const QString &name) {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
            unlocked.first().path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Item") << name;
        const QDBusMessage reply = bus.call(get);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    };
    const QString label = property(QStringLiteral("Label")).toString();
    const auto attributes = qdbus_cast<Attributes>(property(QStringLiteral("Attributes")));
    return std::make_pair(label, attributes);
}

} // namespace

/// Against the real Secret Service of the test session (scripts/lib/test-session).
class LibsecretKeychainStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qDBusRegisterMetaType<Attributes>();
        if (!hasSessionBus())
            return;
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        const std::optional<KeychainError> error = store.unavailableError();
        QVERIFY2(store.isAvailable(), error ? qPrintable(error->description()) : "still loading");
    }

    // Skipping per function: a skip in initTestCase would also end the classes that follow.
    void init()
    {
        if (!hasSessionBus())
            QSKIP(
                "needs a D-Bus session with a Secret Service: run under dbus-run-session -- scripts/lib/test-session");
    }

    void roundTripsAValue_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << QStringLiteral("userToken") << QStringLiteral("5f2c1e3a-0000-4b5d-9d1e-abcdef012345");
        QTest::newRow("unicode") << QStringLiteral("username") << QStringLiteral("Zoë 日本語 🎵 e\u0301");
        QTest::newRow("unicode account") << QStringLiteral("café ✓") << QStringLiteral("value");
        QTest::newRow("empty") << QStringLiteral("sessionKey") << QString();
        QTest::newRow("several lines") << QStringLiteral("note") << QStringLiteral("line one\nline two\r\n\ttab");
        QTest::newRow("long") << QStringLiteral("blob") << QString(8192, QLatin1Char('x'));
    }

    void roundTripsAValue()
    {
        QFETCH(QString, account);
        QFETCH(QString, value);
        const QString service = uniqueService(QStringLiteral("roundTrip"));
        {
            LibsecretKeychainStore store;
            const WriteOutcome written = waitForWrite(store.set(service, account, value));
            QVERIFY2(written.succeeded, qPrintable(describe(written)));
            QCOMPARE(store.string(service, account), std::optional<QString>(value));
            QCOMPARE(store.accounts(service), QStringList { account });
        }
        LibsecretKeychainStore fresh;
        QVERIFY(waitForTrue(fresh.ready()));
        QCOMPARE(fresh.status(), KeychainStatus::Available);
        QCOMPARE(fresh.string(service, account), std::optional<QString>(value));
        QCOMPARE(fresh.readString(service, account), value);
        QVERIFY(waitForWrite(fresh.removeAll(service)).succeeded);
    }

    void storesOneReadableItemPerServiceAndAccount()
    {
        const QString service = uniqueService(QStringLiteral("shape"));
        LibsecretKeychainStore store;
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("sessionKey"), QStringLiteral("first"))).succeeded);
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("sessionKey"), QStringLiteral("second"))).succeeded);
        QCOMPARE(store.string(service, QStringLiteral("sessionKey")), std::optional<QString>(QStringLiteral("second")));

        // SearchItems answering exactly one path also shows the replace left no second item.
        const auto item = itemAsSeenOnTheBus(service, QStringLiteral("sessionKey"));
        QVERIFY(item);
        QCOMPARE(item->first, QStringLiteral("Tunestead: ") + service + QStringLiteral(" sessionKey"));
        QCOMPARE(item->second.value(QStringLiteral("xdg:schema")), QStringLiteral("org.tunestead.Tunestead.Item"));
        QCOMPARE(item->second.value(QStringLiteral("service")), service);
        QCOMPARE(item->second.value(QStringLiteral("account")), QStringLiteral("sessionKey"));
        QCOMPARE(LibsecretKeychainStore::schemaName(), QStringLiteral("org.tunestead.Tunestead.Item"));

        LibsecretKeychainStore fresh;
        QVERIFY(waitForTrue(fresh.ready()));
        QCOMPARE(fresh.string(service, QStringLiteral("sessionKey")), std::optional<QString>(QStringLiteral("second")));
        QVERIFY(waitForWrite(fresh.removeAll(service)).succeeded);
    }

    void removesOneItem()
    {
        const QString service = uniqueService(QStringLiteral("removeOne"));
        LibsecretKeychainStore store;
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("userToken"), QStringLiteral("t"))).succeeded);
        QVERIFY(waitForWrite(store.set(service, QStringLiteral("username"), QStringLiteral("u"))).succeeded);
        QVERIFY(waitForWrite(store.remove(service, QStringLiteral("userToken"))).succeeded);
        QVERIFY(!store.string(service, QStringLiteral("userToken")));
        QCOMPARE(store.accounts(service), QStringList { QStringLiteral("username") });

        const WriteOutcome again = waitForWrite(store.remove(service, QStringLiteral("userToken")));
        QVERIFY(again.error);
        QCOMPARE(again.error->code(), KeychainError::Code::ItemNotFound);

        LibsecretKeychainStore fresh;
        QVERIFY(waitForTrue(fresh.ready()));
        QVERIFY(!fresh.string(service, QStringLiteral("userToken")));
        QCOMPARE(fresh.string(service, QStringLiteral("username")), std::optional<QString>(QStringLiteral("u")));
        QVERIFY(waitForWrite(fresh.removeAll(service)).succeeded);
    }

    void removesEveryItemOfOneService()
    {
        const QString doomed = uniqueService(QStringLiteral("removeAll"));
        const QString kept = uniqueService(QStringLiteral("kept"));
        LibsecretKeychainStore store;
        QVERIFY(waitForWrite(store.set(doomed, QStringLiteral("accessToken"), QStringLiteral("a"))).succeeded);
        QVERIFY(waitForWrite(store.set(doomed, QStringLiteral("serverURL"), QStringLiteral("b"))).succeeded);
        QVERIFY(waitForWrite(store.set(doomed, QStringLiteral("username"), QStringLiteral("c"))).succeeded);
        QVERIFY(waitForWrite(store.set(kept, QStringLiteral("username"), QStringLiteral("d"))).succeeded);
        QCOMPARE(store.accounts(doomed),
            (QStringList { QStringLiteral("accessToken"), QStringLiteral("serverURL"), QStringLiteral("username") }));

        QVERIFY(waitForWrite(store.removeAll(doomed)).succeeded);
        QVERIFY(store.accounts(doomed).isEmpty());
        QCOMPARE(store.string(kept, QStringLiteral("username")), std::optional<QString>(QStringLiteral("d")));
        // A service with nothing left is no failure.
        QVERIFY(waitForWrite(store.removeAll(doomed)).succeeded);

        LibsecretKeychainStore fresh;
        QVERIFY(waitForTrue(fresh.ready()));
        QVERIFY(fresh.accounts(doomed).isEmpty());
        QCOMPARE(fresh.accounts(kept), QStringList { QStringLiteral("username") });
        QVERIFY(waitForWrite(fresh.removeAll(kept)).succeeded);
    }

    void anItemThatIsNotTextReadsAsMissing()
    {
        const QString service = uniqueService(QStringLiteral("notText"));
        const QByteArray bytes("\xff\xfe\x00\x01", 4);
        {
            SecretServiceWorker worker;
            const auto request = worker.store(service, QStringLiteral("blob"), QStringLiteral("test"), bytes);
            QVERIFY(waitForTrue(request->done.wait()));
            QVERIFY(!request->error);
        }
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.data(service, QStringLiteral("blob")), std::optional<QByteArray>(bytes));
        QVERIFY(!store.string(service, QStringLiteral("blob")));
        try {
            store.readString(service, QStringLiteral("blob"));
            QFAIL("an item that is not text must fail");
        } catch (const KeychainError &error) {
            QCOMPARE(error.code(), KeychainError::Code::DecodeFailed);
            QCOMPARE(error.message(), QStringLiteral("Unable to convert the retrieved item to a String value"));
        }
        QVERIFY(waitForWrite(store.removeAll(service)).succeeded);
    }

    void writesMadeBeforeTheLoadEndsAreKept()
    {
        const QString service = uniqueService(QStringLiteral("early"));
        LibsecretKeychainStore store;
        // Issued at once, while the first load is still running: each waits for it.
        // Named: a task that waits outlives the statement, and with it a temporary argument.
        const QString a = QStringLiteral("a"), one = QStringLiteral("1"), b = QStringLiteral("b"), two = QStringLiteral("2");
        QCoro::Task<WriteOutcome> first = settle(store.set(service, a, one));
        QCoro::Task<WriteOutcome> second = settle(store.set(service, b, two));
        QVERIFY(finish(std::move(first)).succeeded);
        QVERIFY(finish(std::move(second)).succeeded);
        QCOMPARE(store.accounts(service), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
        QVERIFY(waitForWrite(store.removeAll(service)).succeeded);
    }
};

/// Without a reachable Secret Service the store says so, and never falls back to plaintext.
class LibsecretUnavailableTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutASessionBusEveryWriteFailsClearly()
    {
        NoSessionBus noBus;
        QVERIFY2(noBus.isAbsent(),
            qPrintable(QStringLiteral("GLib kept its session connection to the test bus for %1 s").arg(kReachWaitMs / 1000)));
        const QString service = uniqueService(QStringLiteral("noBus"));
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.status(), KeychainStatus::Unavailable);
        QVERIFY(store.unavailableError());
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Unavailable);
        QCOMPARE(store.unavailableError()->message(),
            QStringLiteral("No Secret Service is available: install and unlock GNOME Keyring, KWallet or "
                           "KeePassXC to store credentials."));

        const WriteOutcome written = waitForWrite(store.set(service, QStringLiteral("token"), QStringLiteral("v")));
        QVERIFY(written.error);
        QCOMPARE(written.error->code(), KeychainError::Code::Unavailable);
        QVERIFY(!store.string(service, QStringLiteral("token")));
        QVERIFY_THROWS_EXCEPTION(KeychainError, store.readString(service, QStringLiteral("token")));

        const WriteOutcome removed = waitForWrite(store.removeAll(service));
        QVERIFY(removed.error);
        QCOMPARE(removed.error->code(), KeychainError::Code::Unavailable);
        QVERIFY2(noBus.restore(),
            qPrintable(QStringLiteral("GLib did not reach the test bus again within %1 s").arg(kReachWaitMs / 1000)));
    }

    void aServiceThatAppearsLaterIsUsedByTheNextWrite()
    {
        if (!hasSessionBus())
            QSKIP("needs the test session's Secret Service");
        const QString service = uniqueService(QStringLiteral("late"));
        // A keyring that starts after the program: at first nobody owns the Secret Service's name.
        auto absent = std::make_unique<EnvironmentOverride>("SECRET_SERVICE_BUS_NAME",
            (QStringLiteral("org.tunestead.test.Absent") + QUuid::createUuid().toString(QUuid::Id128)).toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.status(), KeychainStatus::Unavailable);
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Unavailable);
        absent.reset();

        const WriteOutcome written = waitForWrite(store.set(service, QStringLiteral("token"), QStringLiteral("v")));
        QVERIFY2(written.succeeded, qPrintable(describe(written)));
        QCOMPARE(store.status(), KeychainStatus::Available);
        QVERIFY(!store.unavailableError());
        QCOMPARE(store.string(service, QStringLiteral("token")), std::optional<QString>(QStringLiteral("v")));
        QVERIFY(waitForWrite(store.removeAll(service)).succeeded);
    }

    void aServiceThatNeverAnswersIsUnavailableAfterTheBound()
    {
        if (!hasSessionBus())
            QSKIP("needs a D-Bus session");
        SilentSecretService silent;
        QVERIFY(silent.start());
        // libsecret's own switch for the Secret Service's bus name.
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", silent.name().toUtf8());
        TestClock clock;
        LibsecretKeychainStore store(LibsecretKeychainOptions { &clock, 10s });

        // The load is waiting for the silent service's answer: its call reached the service. Its
        // bound may not pass before, as it never does in a real run: the connection to the bus that
        // GLib shares between threads would keep the cancellation and fail the next request with it.
        QVERIFY2(QTest::qWaitFor([&] { return silent.calls() > 0 && clock.sleeperCount() == 1; }, kReachWaitMs),
            qPrintable(QStringLiteral("The load's call reached the silent service %1 times, %2 waits are running").arg(
                silent.calls()).arg(clock.sleeperCount())));
        QCOMPARE(store.status(), KeychainStatus::Loading);
        // Reads answer at once meanwhile, from the still empty cache.
        QVERIFY(!store.string(QStringLiteral("svc"), QStringLiteral("a")));
        clock.advance(10s);
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.status(), KeychainStatus::Unavailable);
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Unavailable);
        QVERIFY(store.unavailableError()->description().contains(QStringLiteral("did not answer")));

        // A write tries again, and is bounded the same way (beside the bound of the prompts it may
        // show, which is longer).
        const int before = silent.calls();
        const QString service = QStringLiteral("svc"), account = QStringLiteral("a"), value = QStringLiteral("1");
        QCoro::Task<WriteOutcome> write = settle(store.set(service, account, value));
        QVERIFY2(QTest::qWaitFor([&] { return silent.calls() > before && clock.sleeperCount() == 2; }, kReachWaitMs),
            qPrintable(QStringLiteral("The write's call reached the silent service %1 times, %2 waits are running")
                           .arg(silent.calls() - before)
                           .arg(clock.sleeperCount())));
        clock.advance(10s);
        const WriteOutcome outcome = finish(std::move(write));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->code(), KeychainError::Code::Unavailable);
    }

    void aStoreClosedWhileWaitingEndsItsWork()
    {
        if (!hasSessionBus())
            QSKIP("needs a D-Bus session");
        SilentSecretService silent;
        QVERIFY(silent.start());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", silent.name().toUtf8());
        TestClock clock;
        const QString service = QStringLiteral("svc"), account = QStringLiteral("a"), value = QStringLiteral("1");
        QCoro::Task<WriteOutcome> write;
        {
            LibsecretKeychainStore store(LibsecretKeychainOptions { &clock, 10s });
            QTRY_COMPARE_WITH_TIMEOUT(clock.sleeperCount(), 1, kReachWaitMs);
            write = settle(store.set(service, account, value));
        }
        const WriteOutcome outcome = finish(std::move(write));
        QVERIFY(outcome.cancelled);
        QCoro::waitFor(waitUntilIdle());
        QCOMPARE(spawnedTaskCount(), 0);
        QCOMPARE(clock.sleeperCount(), 0);
    }
};

/// Against the tests' own Secret Service, behaving as the stores users have were seen to.
class LibsecretStoreStatesTest : public QObject
{
    Q_OBJECT

private:
    using Flavor = FakeSecretService::Flavor;

    static QString lb() { return QStringLiteral("lb"); }
    static QString tokenKey() { return QStringLiteral("userToken"); }

    /// A store holding the ListenBrainz token in its default keyring "Login", whose items this
    /// program may read once the keyring is open (in KeePassXC: access confirmed before).
    static void fill(FakeSecretService &secrets, bool locked)
    {
        secrets.setConfirmAccess(false);
        secrets.addCollection(QStringLiteral("login"), QStringLiteral("Login"), locked, true);
        secrets.addItem(QStringLiteral("login"), FakeSecretService::programItem(lb(), tokenKey()), "t1");
    }

    // A second keyring beside the default one, holding the Maloja key.
    static void addWorkKeyring(FakeSecretService &secrets, bool locked)
    {
        secrets.addCollection(QStringLiteral("work"), QStringLiteral("Work"), locked);
        secrets.addItem(QStringLiteral("work"), FakeSecretService::programItem(QStringLiteral("maloja"), QStringLiteral("apiKey")), "k1");
    }

    static std::optional<KeychainError::Code> readFailure(const KeychainStore &store, const QString &service,
        const QString &account)
    {
        try {
            store.readString(service, account);
        } catch (const KeychainError &error) {
            return error.code();
        }
        return std::nullopt;
    }

    static void addFlavors()
    {
        QTest::addColumn<Flavor>("flavor");
        QTest::newRow("gnome-keyring") << Flavor::GnomeKeyring;
        QTest::newRow("KeePassXC") << Flavor::KeePassXC;
        QTest::newRow("KWallet") << Flavor::KWallet;
    }

private Q_SLOTS:
    void init()
    {
        if (!hasSessionBus())
            QSKIP("needs a D-Bus session: run under dbus-run-session -- scripts/lib/test-session");
    }

    void readsAndWritesAnOpenStore_data() { addFlavors(); }

    void readsAndWritesAnOpenStore()
    {
        QFETCH(Flavor, flavor);
        FakeSecretService secrets(flavor);
        fill(secrets, false);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());

        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.status(), KeychainStatus::Available);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        const WriteOutcome written = waitForWrite(store.set(lb(), QStringLiteral("username"), QStringLiteral("zoë")));
        QVERIFY2(written.succeeded, qPrintable(describe(written)));
        const auto stored = secrets.items(FakeSecretService::programItem(lb(), QStringLiteral("username")));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().secret, QByteArray("zo\xc3\xab"));
        QVERIFY(waitForWrite(store.removeAll(lb())).succeeded);
        QVERIFY(secrets.items().isEmpty());
        QCOMPARE(secrets.shownPrompts(), 0);
    }

    void aStoreLockedAtStartIsLockedNotEmpty_data() { addFlavors(); }

    void aStoreLockedAtStartIsLockedNotEmpty()
    {
        QFETCH(Flavor, flavor);
        FakeSecretService secrets(flavor);
        fill(secrets, true);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());

        // The start is a read the program makes by itself: it asks nothing.
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(secrets.shownPrompts(), 0);
        QCOMPARE(secrets.searchDialogs(), 0);
        QCOMPARE(store.status(), KeychainStatus::Unavailable);
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Locked);
        QCOMPARE(store.unavailableError()->message(),
            QStringLiteral("The keyring \"Login\" is locked: unlock it to use the stored credentials."));
        QCOMPARE(readFailure(store, lb(), tokenKey()), KeychainError::Code::Locked);

        // The user asks, and dismisses the prompt: that is their answer, and the message says so.
        QCoro::Task<WriteOutcome> unlocking = settle(store.unlock());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(secrets.dismissPrompt());
        const WriteOutcome unlocked = finish(std::move(unlocking));
        QVERIFY(unlocked.error);
        QCOMPARE(unlocked.error->code(), KeychainError::Code::Locked);
        QCOMPARE(store.unavailableError()->message(),
            QStringLiteral("The keyring \"Login\" stays locked: its unlock was cancelled. Unlock the keyring to use "
                           "the stored credentials."));
        // Reads the program makes by itself afterwards ask nothing again.
        QVERIFY(!waitForWrite(store.load()).succeeded);
        QCOMPARE(secrets.shownPrompts(), 0);
        QCOMPARE(secrets.searchDialogs(), 0);

        // Unlocked later, outside the program: the store reads it again by itself, no prompt.
        QCoro::Task<bool> changed = store.changed();
        secrets.setLocked(QStringLiteral("login"), false);
        QTRY_VERIFY(changed.isReady());
        QVERIFY(waitForTrue(std::move(changed)));
        QTRY_COMPARE(store.status(), KeychainStatus::Available);
        QVERIFY(!store.unavailableError());
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(secrets.shownPrompts(), 0);
    }

    void anUnlockTheUserAsksForReadsTheItems_data() { addFlavors(); }

    void anUnlockTheUserAsksForReadsTheItems()
    {
        QFETCH(Flavor, flavor);
        FakeSecretService secrets(flavor);
        fill(secrets, true);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());

        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCoro::Task<WriteOutcome> unlocking = settle(store.unlock());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(secrets.completePrompt());
        const WriteOutcome unlocked = finish(std::move(unlocking));
        QVERIFY2(unlocked.succeeded, qPrintable(describe(unlocked)));
        QCOMPARE(store.status(), KeychainStatus::Available);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(secrets.shownPrompts(), 0);
        QCOMPARE(secrets.searchDialogs(), 0);
    }

    // A prompt that never completes (KeePassXC's for several databases at once) holds neither the
    // user's request nor the ones after it: it is closed after its bound.
    void aPromptThatNeverCompletesIsClosedAfterItsBound()
    {
        FakeSecretService secrets;
        fill(secrets, true);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        TestClock clock;
        LibsecretKeychainOptions options;
        options.clock = &clock;
        LibsecretKeychainStore store(options);
        QVERIFY(waitForTrue(store.ready()));

        QCoro::Task<WriteOutcome> unlocking = settle(store.unlock());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        clock.advance(options.promptBound - std::chrono::milliseconds(1));
        QCOMPARE(secrets.shownPrompts(), 1);
        QVERIFY(!unlocking.isReady());
        clock.advance(std::chrono::milliseconds(1));
        const WriteOutcome unanswered = finish(std::move(unlocking));
        QVERIFY(!unanswered.succeeded);
        QVERIFY(unanswered.error);
        QCOMPARE(unanswered.error->code(), KeychainError::Code::Locked);
        QCOMPARE(unanswered.error->message(),
            QStringLiteral("The keyring \"Login\" stays locked: its unlock got no answer in time. Unlock the keyring "
                           "to use the stored credentials."));
        QCOMPARE(secrets.shownPrompts(), 0);
        QVERIFY(!store.mayShowPrompt());

        unlocking = settle(store.unlock());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(secrets.completePrompt());
        const WriteOutcome unlocked = finish(std::move(unlocking));
        QVERIFY2(unlocked.succeeded, qPrintable(describe(unlocked)));
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
    }

    void whatTheUserAskedForMayShowAPromptUntilItEnds_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("hasKeyring");
        QTest::newRow("an unlock") << QStringLiteral("unlock") << true;
        QTest::newRow("a save or a sign-in, which unlocks first") << QStringLiteral("save") << true;
        // gnome-keyring asks for the password of the keyring it makes.
        QTest::newRow("the first save, which makes a keyring") << QStringLiteral("save") << false;
        QTest::newRow("a removal, which unlocks first") << QStringLiteral("removal") << true;
    }

    void whatTheUserAskedForMayShowAPromptUntilItEnds()
    {
        QFETCH(QString, request);
        QFETCH(bool, hasKeyring);
        FakeSecretService secrets;
        if (hasKeyring)
            fill(secrets, true);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        // The program's own read showed nothing.
        QVERIFY(!store.mayShowPrompt());

        const QString service = lb(), account = tokenKey(), value = QStringLiteral("t2");
        QCoro::Task<WriteOutcome> asked = settle(request == QStringLiteral("unlock") ? store.unlock()
                : request == QStringLiteral("save")                                    ? store.set(service, account, value)
                                                                                       : store.removeAll(service));
        QVERIFY(store.mayShowPrompt());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(store.mayShowPrompt());
        QVERIFY(secrets.completePrompt());
        const WriteOutcome done = finish(std::move(asked));
        QVERIFY2(done.succeeded, qPrintable(describe(done)));
        QVERIFY(!store.mayShowPrompt());
    }

    void aStoreLockedWhileRunningKeepsItsCopyAndAsksNothing_data() { addFlavors(); }

    void aStoreLockedWhileRunningKeepsItsCopyAndAsksNothing()
    {
        QFETCH(Flavor, flavor);
        FakeSecretService secrets(flavor);
        fill(secrets, false);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));

        secrets.setLocked(QStringLiteral("login"), true);
        QTRY_COMPARE(store.status(), KeychainStatus::Unavailable);
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Locked);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(secrets.shownPrompts(), 0);
    }

    void aStoreThatComesLaterIsRead()
    {
        FakeSecretService secrets;
        fill(secrets, false);
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.status(), KeychainStatus::Unavailable);
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Unavailable);

        QCoro::Task<bool> changed = store.changed();
        QCOMPARE(secrets.come(), QString());
        QTRY_VERIFY(changed.isReady());
        QVERIFY(waitForTrue(std::move(changed)));
        QTRY_COMPARE(store.status(), KeychainStatus::Available);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));

        // Gone again (a logout of the keyring, a crash): what was read stays readable.
        secrets.leave();
        QTRY_COMPARE(store.status(), KeychainStatus::Unavailable);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
    }

    void aStoreThatLeavesDuringAReadIsNotReadAsEmpty()
    {
        FakeSecretService secrets;
        fill(secrets, false);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.status(), KeychainStatus::Available);

        // Gone in the middle of a read, on a session the read kept because the bus had not yet
        // told it of the store's going: what it asks next reaches no one.
        secrets.atCall(QStringLiteral("ReadAlias"), [&secrets] { secrets.leave(); });
        (void)waitForWrite(store.load());
        QTRY_COMPARE(store.status(), KeychainStatus::Unavailable);
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Unavailable);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
    }

    void aPartialReadKeepsTheTokensThatWorked()
    {
        FakeSecretService secrets;
        fill(secrets, false);
        addWorkKeyring(secrets, false);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.string(QStringLiteral("maloja"), QStringLiteral("apiKey")), std::optional<QString>(QStringLiteral("k1")));

        QCoro::Task<bool> changed = store.changed();
        secrets.setLocked(QStringLiteral("work"), true);
        QTRY_VERIFY(changed.isReady());
        QVERIFY(waitForTrue(std::move(changed)));
        QTRY_VERIFY(store.unavailableError().has_value());
        // What could be read and what was held for the rest are both kept; writes still go.
        QCOMPARE(store.status(), KeychainStatus::Partial);
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Locked);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(store.string(QStringLiteral("maloja"), QStringLiteral("apiKey")), std::optional<QString>(QStringLiteral("k1")));
        // Missing while a keyring is locked is no proof the item is gone.
        QCOMPARE(readFailure(store, QStringLiteral("maloja"), QStringLiteral("username")), KeychainError::Code::Locked);
        const WriteOutcome written = waitForWrite(store.set(lb(), QStringLiteral("username"), QStringLiteral("u")));
        QVERIFY2(written.succeeded, qPrintable(describe(written)));
    }

    void anItemRemovedDuringTheReadIsLeftOut_data()
    {
        QTest::addColumn<FakeSecretService::Read>("read");
        QTest::newRow("before its properties") << FakeSecretService::Read::properties;
        QTest::newRow("before its secret") << FakeSecretService::Read::secret;
    }

    // Seahorse, another program or a second copy of this one removes an item while the store
    // reads: the rest is read, and an open keyring is not taken for a locked one.
    void anItemRemovedDuringTheReadIsLeftOut()
    {
        QFETCH(FakeSecretService::Read, read);
        FakeSecretService secrets;
        fill(secrets, false);
        const auto removed = FakeSecretService::programItem(QStringLiteral("maloja"), QStringLiteral("apiKey"));
        secrets.addItem(QStringLiteral("login"), removed, "k1");
        secrets.removeWhenRead(removed, read);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        const std::optional<KeychainError> error = store.unavailableError();
        QVERIFY2(!error, error ? qPrintable(error->description()) : "");
        QCOMPARE(store.status(), KeychainStatus::Available);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(store.string(QStringLiteral("maloja"), QStringLiteral("apiKey")), std::nullopt);
        QVERIFY(secrets.items(removed).isEmpty());
        const WriteOutcome written = waitForWrite(store.set(lb(), QStringLiteral("username"), QStringLiteral("u")));
        QVERIFY2(written.succeeded, qPrintable(describe(written)));
    }

    void theFirstWriteAfterTheKeyringRestartsIsTaken()
    {
        FakeSecretService secrets;
        fill(secrets, false);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        SecretServiceWorker worker;
        auto first = worker.store(lb(), QStringLiteral("a"), QStringLiteral("label"), "1");
        QVERIFY(waitForTrue(first->done.wait()));
        QVERIFY(!first->error);

        // Restarted: a new daemon knows none of the old sessions.
        secrets.leave();
        QCOMPARE(secrets.come(), QString());
        auto second = worker.store(lb(), QStringLiteral("b"), QStringLiteral("label"), "2");
        QVERIFY(waitForTrue(second->done.wait()));
        QVERIFY2(!second->error, second->error ? qPrintable(second->error->description()) : "");
        QCOMPARE(secrets.items(FakeSecretService::programItem(lb(), QStringLiteral("b"))).size(), 1);
        QCOMPARE(secrets.openedSessions(), 2);
    }

    // kwalletd5 refuses one session key in 256 that libsecret makes; a new session has a new key.
    void aSessionRefusedForItsKeyIsOpenedAgain()
    {
        FakeSecretService secrets(Flavor::KWallet);
        fill(secrets, false);
        secrets.refuseSessionKeys(1);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QVERIFY2(store.status() == KeychainStatus::Available,
            qPrintable(store.unavailableError() ? store.unavailableError()->description() : QStringLiteral("loading")));
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
    }

    // kwalletd5 now and then forgets a new client's session as soon as it has opened it: the read
    // goes on a new one, up to the openings a refused key gets, after which its answer stands.
    void aSessionTheStoreForgetsAsItOpensItIsOpenedAgain()
    {
        FakeSecretService secrets(Flavor::KWallet);
        fill(secrets, false);
        secrets.forgetOpenedSessions(2);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QVERIFY2(store.status() == KeychainStatus::Available,
            qPrintable(store.unavailableError() ? store.unavailableError()->description() : QStringLiteral("loading")));
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(secrets.openedSessions(), 3);

        secrets.forgetOpenedSessions(3);
        secrets.forgetSessions();
        SecretServiceWorker worker;
        auto written = worker.store(lb(), QStringLiteral("a"), QStringLiteral("label"), "1");
        QVERIFY(waitForTrue(written->done.wait()));
        QVERIFY(written->error);
        QVERIFY2(written->error->message().contains(QStringLiteral("Can't find session")),
            qPrintable(written->error->description()));
        QCOMPARE(secrets.openedSessions(), 6);
    }

    // A moment after its wallet opened, kwalletd5 lists the items but answers without their
    // secrets, and says nothing when it serves them: the store reads again until it does.
    void itemsAnOpenWalletDoesNotServeYetAreReadOnceItServesThem()
    {
        FakeSecretService secrets(Flavor::KWallet);
        fill(secrets, false);
        secrets.withholdSecrets(2);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        TestClock clock;
        // Only the reads again are timed here: the bound for the service's answer stays far off.
        LibsecretKeychainStore store(LibsecretKeychainOptions { &clock, 24h });
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.status(), KeychainStatus::Available);
        QVERIFY(!store.string(lb(), tokenKey()));
        const bool read = QTest::qWaitFor(
            [&] {
                if (store.string(lb(), tokenKey()))
                    return true;
                clock.advance(100ms);
                return false;
            },
            kReachWaitMs);
        QVERIFY2(read, "The item was not read once the wallet served it");
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(store.status(), KeychainStatus::Available);
        QVERIFY(!store.unavailableError());
    }

    // The wallet opens again (in another program) and for a moment lists the items without their
    // secrets: what the store read before stays until the wallet serves them, not taken for removed.
    void itemsHeldStayWhileAnOpenWalletListsThemWithoutTheirSecrets()
    {
        FakeSecretService secrets(Flavor::KWallet);
        fill(secrets, false);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        TestClock clock;
        LibsecretKeychainStore store(LibsecretKeychainOptions { &clock, 24h });
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));

        secrets.withholdSecrets(1);
        secrets.openWalletElsewhere(QStringLiteral("login"));
        // The read that went unserved is followed by one a moment later, on the test clock: the
        // answer's bound (24 h) is the only other sleeper.
        const bool unserved = QTest::qWaitFor(
            [&] { return clock.nextDeadline() && *clock.nextDeadline() < clock.now() + 1h; }, kReachWaitMs);
        QVERIFY2(unserved, "The store did not read the wallet again after it opened");
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(store.status(), KeychainStatus::Available);
        QVERIFY(!store.unavailableError());
    }

    void aRemovalIsRefusedWhileAKeyringIsLocked_data() { addFlavors(); }

    void aRemovalIsRefusedWhileAKeyringIsLocked()
    {
        QFETCH(Flavor, flavor);
        FakeSecretService secrets(flavor);
        fill(secrets, false);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        secrets.setLocked(QStringLiteral("login"), true);
        QTRY_COMPARE(store.status(), KeychainStatus::Unavailable);

        // The removal's load asks to unlock; the user says no: nothing was removed, and it says so.
        const QString service = lb();
        QCoro::Task<WriteOutcome> removing = settle(store.removeAll(service));
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(secrets.dismissPrompt());
        const WriteOutcome removed = finish(std::move(removing));
        QVERIFY(removed.error);
        QCOMPARE(removed.error->code(), KeychainError::Code::Locked);
        QCOMPARE(secrets.items(FakeSecretService::programItem(lb(), tokenKey())).size(), 1);

        SecretServiceWorker worker;
        auto cleared = worker.clear(lb(), std::nullopt);
        QVERIFY(waitForTrue(cleared->done.wait()));
        QVERIFY(cleared->error);
        QCOMPARE(cleared->error->code(), KeychainError::Code::Locked);
        QCOMPARE(cleared->error->message(),
            QStringLiteral("The keyring \"Login\" is locked: unlock it to use the stored credentials."));
        QCOMPARE(secrets.items(FakeSecretService::programItem(lb(), tokenKey())).size(), 1);
        QCOMPARE(secrets.searchDialogs(), 0);
    }

    void anUnlockInTheStoresOwnWindowIsReadWhileOurPromptWaits_data() { addFlavors(); }

    // The user asked for an unlock and, instead of our prompt, unlocks in the store's own window.
    void anUnlockInTheStoresOwnWindowIsReadWhileOurPromptWaits()
    {
        QFETCH(Flavor, flavor);
        FakeSecretService secrets(flavor);
        fill(secrets, true);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));

        QCoro::Task<WriteOutcome> unlocking = settle(store.unlock());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        secrets.setLocked(QStringLiteral("login"), false);
        QTRY_COMPARE(store.status(), KeychainStatus::Available);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(secrets.shownPrompts(), 1);

        QVERIFY(secrets.dismissPrompt());
        const WriteOutcome unlocked = finish(std::move(unlocking));
        QVERIFY2(unlocked.succeeded, qPrintable(describe(unlocked)));
        QVERIFY(!store.unavailableError());
    }

    // KWallet opened by another program in kwalletd5's own window: no Secret Service signal, and
    // its collection reads locked until asked, which then shows nothing.
    void aWalletOpenedInKWalletsOwnWindowIsRead()
    {
        FakeSecretService secrets(Flavor::KWallet);
        fill(secrets, true);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.status(), KeychainStatus::Unavailable);

        secrets.openWalletElsewhere(QStringLiteral("login"));
        QTRY_COMPARE(store.status(), KeychainStatus::Available);
        QVERIFY(!store.unavailableError());
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(secrets.shownPrompts(), 0);
    }

    // KeePassXC at its default settings: an open database whose items this program was not
    // granted yet. Its Access Request comes for the items, not for their open keyring.
    void aFreshClientReadsThroughKeePassXCsAccessRequest()
    {
        FakeSecretService secrets(Flavor::KeePassXC);
        secrets.addCollection(QStringLiteral("passwords"), QStringLiteral("Passwords"), false, true);
        secrets.addItem(QStringLiteral("passwords"), FakeSecretService::programItem(lb(), tokenKey()), "t1");
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        // The program's start is the user's act: KeePassXC is asked for the access once.
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(secrets.dismissPrompt());
        // The keyring is open: what was refused is the access, not an unlock.
        const QString refused = QStringLiteral("The keyring \"Passwords\" is open, but its request to let this program "
                                               "read the stored credentials was refused: choose \"Unlock the keyring\" "
                                               "and allow the access it asks for.");
        QTRY_VERIFY(store.unavailableError() && store.unavailableError()->message() == refused);
        QCOMPARE(store.status(), KeychainStatus::Unavailable);
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Locked);

        // Dismissed: the reads the program makes by itself ask nothing more, and say the same.
        QVERIFY(!waitForWrite(store.load()).succeeded);
        QCOMPARE(secrets.shownPrompts(), 0);
        QCOMPARE(store.unavailableError()->message(), refused);

        QCoro::Task<WriteOutcome> unlocking = settle(store.unlock());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(secrets.completePrompt());
        const WriteOutcome unlocked = finish(std::move(unlocking));
        QVERIFY2(unlocked.succeeded, qPrintable(describe(unlocked)));
        QCOMPARE(store.status(), KeychainStatus::Available);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));

        // Granted once: the reads the program makes by itself read it, asking nothing.
        QVERIFY(waitForWrite(store.load()).succeeded);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(secrets.shownPrompts(), 0);
        QCOMPARE(secrets.searchDialogs(), 0);
    }

    void aLockedKeyringBesideTheDefaultIsUnlockedWhenTheUserAsks_data() { addFlavors(); }

    void aLockedKeyringBesideTheDefaultIsUnlockedWhenTheUserAsks()
    {
        QFETCH(Flavor, flavor);
        FakeSecretService secrets(flavor);
        fill(secrets, false);
        addWorkKeyring(secrets, true);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        // Partly read: what the locked one holds waits on it.
        QCOMPARE(store.status(), KeychainStatus::Partial);
        QCOMPARE(store.unavailableError()->message(),
            QStringLiteral("The keyring \"Work\" is locked: unlock it to use the stored credentials."));
        QCOMPARE(readFailure(store, QStringLiteral("maloja"), QStringLiteral("apiKey")), KeychainError::Code::Locked);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));

        QCoro::Task<WriteOutcome> unlocking = settle(store.unlock());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(secrets.completePrompt());
        const WriteOutcome unlocked = finish(std::move(unlocking));
        QVERIFY2(unlocked.succeeded, qPrintable(describe(unlocked)));
        QVERIFY(!store.unavailableError());
        QCOMPARE(store.status(), KeychainStatus::Available);
        QCOMPARE(store.string(QStringLiteral("maloja"), QStringLiteral("apiKey")), std::optional<QString>(QStringLiteral("k1")));
        QCOMPARE(secrets.searchDialogs(), 0);
    }

    // kwalletd5 at times serves no secret again to a session opened before its wallet was closed
    // and opened, for as long as it stays open: the read after such an answer opens a new session.
    void aWalletThatServesAnEarlierSessionNothingIsReadOnANewOne()
    {
        FakeSecretService secrets(Flavor::KWallet);
        fill(secrets, false);
        secrets.serveNoSecretsToSessionsOpenedBeforeALock();
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        TestClock clock;
        LibsecretKeychainStore store(LibsecretKeychainOptions { &clock, 24h });
        QVERIFY(waitForTrue(store.ready()));
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));

        secrets.setLocked(QStringLiteral("login"), true);
        secrets.addItem(QStringLiteral("login"), FakeSecretService::programItem(QStringLiteral("maloja"), QStringLiteral("apiKey")), "k1");
        secrets.setLocked(QStringLiteral("login"), false);
        const bool read = QTest::qWaitFor(
            [&] {
                if (store.string(QStringLiteral("maloja"), QStringLiteral("apiKey")))
                    return true;
                clock.advance(100ms);
                return false;
            },
            kReachWaitMs);
        QVERIFY2(read, "The item the opened wallet holds was not read");
        QCOMPARE(store.string(QStringLiteral("maloja"), QStringLiteral("apiKey")), std::optional<QString>(QStringLiteral("k1")));
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(store.status(), KeychainStatus::Available);
    }

    // An unlock the store answers with an error leaves that keyring locked, as a dismissed one
    // does: the read after it still serves the open keyring and names the locked one.
    void anUnlockAnsweredWithAnErrorLeavesItsKeyringLocked()
    {
        FakeSecretService secrets;
        fill(secrets, false);
        addWorkKeyring(secrets, true);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));

        secrets.failUnlocks(1);
        std::atomic<bool> asked = false;
        secrets.atCall(QStringLiteral("Unlock"), [&asked] { asked = true; });
        const WriteOutcome unlocked = finish(settle(store.unlock()));
        QVERIFY(asked);
        QVERIFY(!unlocked.succeeded);
        QCOMPARE(secrets.shownPrompts(), 0);
        // Partly read: the open keyring serves, the one the error left locked waits.
        QCOMPARE(store.status(), KeychainStatus::Partial);
        QVERIFY(store.unavailableError());
        // What stays locked is named, as after a dismissed unlock; not the service's failure.
        QCOMPARE(store.unavailableError()->message(),
            QStringLiteral("The keyring \"Work\" stays locked: its unlock was cancelled. Unlock the keyring to use the "
                           "stored credentials."));
        QCOMPARE(readFailure(store, QStringLiteral("maloja"), QStringLiteral("apiKey")), KeychainError::Code::Locked);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QVERIFY(secrets.isLocked(QStringLiteral("work")));
    }

    // KeePassXC with the program's items in its open database and three more locked beside it:
    // the user unlocks the first, closes the second's dialog and leaves the third's. The whole
    // unlock ends within its one bound, and names the database left unanswered.
    void severalLockedKeyringsAreAskedWithinOneBound()
    {
        FakeSecretService secrets(Flavor::KeePassXC);
        fill(secrets, false);
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") })
            secrets.addCollection(name.toLower(), name, true);
        secrets.addItem(QStringLiteral("a"),
            FakeSecretService::programItem(QStringLiteral("maloja"), QStringLiteral("apiKey")), "k1");
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        TestClock clock;
        LibsecretKeychainOptions options;
        options.clock = &clock;
        LibsecretKeychainStore store(options);
        QVERIFY(waitForTrue(store.ready()));
        // Partly read: served from the open one, waiting on the locked ones.
        QCOMPARE(store.status(), KeychainStatus::Partial);
        QCOMPARE(store.unavailableError()->code(), KeychainError::Code::Locked);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));

        QCoro::Task<WriteOutcome> unlocking = settle(store.unlock());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(secrets.completePrompt());
        // What the first one holds is read at once, while the others' dialogs wait.
        QTRY_COMPARE(store.string(QStringLiteral("maloja"), QStringLiteral("apiKey")),
            std::optional<QString>(QStringLiteral("k1")));
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        clock.advance(options.promptBound / 3);
        QVERIFY(secrets.dismissPrompt());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        // The third is left: the bound of the whole unlock ends it, not a bound of its own.
        clock.advance(options.promptBound - options.promptBound / 3 - 1ms);
        QCOMPARE(secrets.shownPrompts(), 1);
        QVERIFY(!unlocking.isReady());
        clock.advance(1ms);
        const WriteOutcome unlocked = finish(std::move(unlocking));
        QVERIFY(unlocked.error);
        QCOMPARE(unlocked.error->message(),
            QStringLiteral("The keyring \"C\" stays locked: its unlock got no answer in time. Unlock the keyring to "
                           "use the stored credentials."));
        QCOMPARE(store.unavailableError()->message(), unlocked.error->message());
        QVERIFY(store.unavailableError()->canAskAgain());
        // Its dialog is dismissed with the request.
        QCOMPARE(secrets.shownPrompts(), 0);
        QVERIFY(!store.mayShowPrompt());
        QCOMPARE(store.status(), KeychainStatus::Partial);
        QVERIFY(!secrets.isLocked(QStringLiteral("a")));
        QVERIFY(secrets.isLocked(QStringLiteral("b")));
        QVERIFY(secrets.isLocked(QStringLiteral("c")));
    }

    // KeePassXC's dialog left on screen after the program gave up on it: the user unlocks the
    // database there, and the program asks by itself for the access to what it holds.
    void aKeyringOpenedAfterItsDialogWasGivenUpIsAskedForItsAccess()
    {
        FakeSecretService secrets(Flavor::KeePassXC);
        secrets.addCollection(QStringLiteral("passwords"), QStringLiteral("Passwords"), false, true);
        secrets.addItem(QStringLiteral("passwords"), FakeSecretService::programItem(lb(), tokenKey()), "t1");
        secrets.addCollection(QStringLiteral("a"), QStringLiteral("A"), true);
        secrets.addItem(QStringLiteral("a"),
            FakeSecretService::programItem(QStringLiteral("maloja"), QStringLiteral("apiKey")), "k1");
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        TestClock clock;
        LibsecretKeychainOptions options;
        options.clock = &clock;
        LibsecretKeychainStore store(options);
        // The program's start asks for the open one's access.
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(secrets.completePrompt());
        QTRY_COMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QTRY_VERIFY(!store.mayShowPrompt());
        QCOMPARE(store.status(), KeychainStatus::Partial);

        QCoro::Task<WriteOutcome> unlocking = settle(store.unlock());
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        clock.advance(options.promptBound);
        const WriteOutcome unanswered = finish(std::move(unlocking));
        QVERIFY(unanswered.error);
        QVERIFY2(unanswered.error->message().startsWith(
                     QStringLiteral("The keyring \"A\" stays locked: its unlock got no answer")),
            qPrintable(unanswered.error->message()));

        // Unlocked in the dialog KeePassXC left: a new opening, whose access is asked for once.
        secrets.setLocked(QStringLiteral("a"), false);
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        QVERIFY(store.mayShowPrompt());
        QVERIFY(secrets.completePrompt());
        QTRY_COMPARE(store.string(QStringLiteral("maloja"), QStringLiteral("apiKey")),
            std::optional<QString>(QStringLiteral("k1")));
        QTRY_COMPARE(store.status(), KeychainStatus::Available);
        QVERIFY(!store.unavailableError());
        QVERIFY(waitForWrite(store.load()).succeeded);
        QCOMPARE(secrets.shownPrompts(), 0);
    }

    // KeePassXC's "Deny All & Future" ("Remember" ticked, as by default): every later Access Request
    // of this program is refused at once with no window, until this program or KeePassXC starts
    // again. Said so, with no button that cannot work; a restart is asked again by itself.
    void aRefusalTheKeyringRemembersIsSaidSo_data()
    {
        QTest::addColumn<bool>("grantedBefore");
        QTest::newRow("one database") << false;
        // The program's items in two databases: the click also withdraws the first one's grant.
        QTest::newRow("the grant of another database withdrawn") << true;
    }

    void aRefusalTheKeyringRemembersIsSaidSo()
    {
        QFETCH(bool, grantedBefore);
        FakeSecretService secrets(Flavor::KeePassXC);
        secrets.addCollection(QStringLiteral("passwords"), QStringLiteral("Passwords"), false, true);
        secrets.addItem(QStringLiteral("passwords"), FakeSecretService::programItem(lb(), tokenKey()), "t1");
        if (grantedBefore) {
            addWorkKeyring(secrets, true);
        }
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QTRY_COMPARE(secrets.shownPrompts(), 1);
        if (grantedBefore) {
            QVERIFY(secrets.completePrompt());
            QTRY_COMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
            QTRY_VERIFY(!store.mayShowPrompt());
            // Opened while the program runs: its access is asked by itself, and denied for good.
            secrets.setLocked(QStringLiteral("work"), false);
            QTRY_COMPARE(secrets.shownPrompts(), 1);
        }
        QVERIFY(secrets.denyAllAndFuture());
        const QString refused = QStringLiteral("The keyring \"Passwords\" is open, but its request to let this program "
                                               "read the stored credentials was refused: choose \"Unlock the keyring\" "
                                               "and allow the access it asks for.");
        QTRY_VERIFY(!store.mayShowPrompt());
        QTRY_COMPARE(store.unavailableError() ? store.unavailableError()->message() : QString(), refused);
        QVERIFY(store.unavailableError()->canAskAgain());

        // The user asks again: refused at once, with no window. That is said, and what still works.
        const WriteOutcome asked = waitForWrite(store.unlock());
        QVERIFY(asked.error);
        QCOMPARE(secrets.shownPrompts(), 0);
        const QString forGood = QStringLiteral("The keyring \"Passwords\" is open, but refuses this program the stored "
                                               "credentials without asking: it keeps the refusal it was told to "
                                               "remember (\"Deny All & Future\") for as long as this program runs, "
                                               "also when it is locked and opened again. Start this program again, or "
                                               "the keyring's own program, and allow the access it then asks for.");
        QCOMPARE(asked.error->message(), forGood);
        QCOMPARE(store.unavailableError()->message(), forGood);
        QVERIFY(!store.unavailableError()->canAskAgain());
        QCOMPARE(store.status(), KeychainStatus::Unavailable);

        // KeePassXC started again: it asks again, and the program asks by itself, for each database.
        secrets.leave();
        QCOMPARE(secrets.come(), QString());
        for (int database = 0; database < (grantedBefore ? 2 : 1); ++database) {
            QTRY_COMPARE(secrets.shownPrompts(), 1);
            QVERIFY(secrets.completePrompt());
        }
        QTRY_COMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
        QTRY_VERIFY(!store.unavailableError());
    }

    // A keyring unlocked in the middle of a read (KeePassXC's window, a second database) is not
    // named locked by that read.
    void theKeyringsAreNamedAsTheyAreAfterTheRead()
    {
        FakeSecretService secrets(Flavor::KeePassXC);
        secrets.setConfirmAccess(false);
        secrets.addCollection(QStringLiteral("b"), QStringLiteral("B"), false, true);
        secrets.addItem(QStringLiteral("b"), FakeSecretService::programItem(lb(), tokenKey()), "t1");
        secrets.addCollection(QStringLiteral("a"), QStringLiteral("A"), true);
        secrets.atRead(FakeSecretService::programItem(lb(), tokenKey()), FakeSecretService::Read::secret,
            [&secrets] { secrets.setLocked(QStringLiteral("a"), false); });
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        SecretServiceWorker worker;
        auto read = worker.searchAll(SecretServiceWorker::Asking::nothing);
        QVERIFY(waitForTrue(read->done.wait()));
        QVERIFY2(!read->error, read->error ? qPrintable(read->error->description()) : "");
        QCOMPARE(read->items.size(), 1);
        QCOMPARE(read->lockedKeyring, std::nullopt);
        QVERIFY(!secrets.isLocked(QStringLiteral("a")));
    }

    // A damaged pending removal or a bad name: passed on as a C string it would be cut at the NUL
    // and name another channel's items.
    void aNameHoldingANulNamesNoOtherItem()
    {
        FakeSecretService secrets;
        fill(secrets, false);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        LibsecretKeychainStore store;
        QVERIFY(waitForTrue(store.ready()));
        const QString cut = lb() + QChar(u'\0') + QStringLiteral("other");

        const WriteOutcome removedAll = waitForWrite(store.removeAll(cut));
        QVERIFY2(removedAll.succeeded, qPrintable(describe(removedAll)));
        const WriteOutcome removed = waitForWrite(store.remove(lb(), tokenKey() + QChar(u'\0') + QStringLiteral("x")));
        QVERIFY(removed.error);
        QCOMPARE(removed.error->code(), KeychainError::Code::ItemNotFound);
        const WriteOutcome written = waitForWrite(store.set(cut, tokenKey(), QStringLiteral("replaced")));
        QVERIFY(written.error);
        QCOMPARE(written.error->code(), KeychainError::Code::Failed);

        const auto kept = secrets.items(FakeSecretService::programItem(lb(), tokenKey()));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().secret, QByteArray("t1"));
        QCOMPARE(secrets.items().size(), 1);
        QCOMPARE(store.string(lb(), tokenKey()), std::optional<QString>(QStringLiteral("t1")));
    }

    void aRestartedKeyringIsAskedOnANewSession_data()
    {
        QTest::addColumn<bool>("ownerSeenToChange");
        QTest::addColumn<int>("refused");
        // The next request goes on a new session at once: none is refused for the old one.
        QTest::newRow("a new daemon") << true << 0;
        // Restarted before the bus told the program: the request refused for its old session is
        // made once more on a new one.
        QTest::newRow("a daemon not yet seen to be new") << false << 1;
    }

    void aRestartedKeyringIsAskedOnANewSession()
    {
        QFETCH(bool, ownerSeenToChange);
        QFETCH(int, refused);
        FakeSecretService secrets;
        fill(secrets, false);
        QCOMPARE(secrets.come(), QString());
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
        SecretServiceWorker worker;
        auto first = worker.store(lb(), QStringLiteral("a"), QStringLiteral("label"), "1");
        QVERIFY(waitForTrue(first->done.wait()));
        QVERIFY(!first->error);

        if (ownerSeenToChange) {
            secrets.leave();
            QCOMPARE(secrets.come(), QString());
            libsecretsConnectionHasSeen(secrets.busName());
        } else {
            secrets.forgetSessions();
        }
        auto second = worker.store(lb(), QStringLiteral("b"), QStringLiteral("label"), "2");
        QVERIFY(waitForTrue(second->done.wait()));
        QVERIFY2(!second->error, second->error ? qPrintable(second->error->description()) : "");
        QCOMPARE(secrets.items(FakeSecretService::programItem(lb(), QStringLiteral("b"))).size(), 1);
        QCOMPARE(secrets.refusedSessions(), refused);
        QCOMPARE(secrets.openedSessions(), 2);
    }

    void messagesNameWhatHappened()
    {
        // A keyring without a label is named from its path, as KWallet's "Default_20keyring".
        {
            FakeSecretService secrets;
            secrets.addCollection(QStringLiteral("Default_20keyring"), QString(), true, true);
            QCOMPARE(secrets.come(), QString());
            EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
            SecretServiceWorker worker;
            auto read = worker.searchAll(SecretServiceWorker::Asking::nothing);
            QVERIFY(waitForTrue(read->done.wait()));
            QCOMPARE(read->lockedKeyring, std::optional<QString>(QStringLiteral("Default keyring")));
            QVERIFY(read->defaultLocked);
        }
        // No keyring yet, and its creation was cancelled.
        {
            FakeSecretService secrets;
            QCOMPARE(secrets.come(), QString());
            EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", secrets.busName().toUtf8());
            LibsecretKeychainStore store;
            QVERIFY(waitForTrue(store.ready()));
            const QString service = lb(), account = tokenKey(), value = QStringLiteral("t");
            QCoro::Task<WriteOutcome> writing = settle(store.set(service, account, value));
            // libsecret asks the store to create the default keyring; the user cancels.
            QTRY_COMPARE(secrets.shownPrompts(), 1);
            QVERIFY(secrets.dismissPrompt());
            const WriteOutcome written = finish(std::move(writing));
            QVERIFY(written.error);
            QCOMPARE(written.error->message(),
                QStringLiteral("No keyring was created, so the credentials could not be stored: save them again and "
                               "create the keyring when asked."));
            QCOMPARE(secrets.items().size(), 0);
        }
    }
};

/// The watch against a bus name of the test's own, sending each change signal the Secret Service
/// API defines as a store sends it.
class SecretServiceWatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!hasSessionBus())
            QSKIP("needs a D-Bus session: run under dbus-run-session -- scripts/lib/test-session");
    }

    void everyChangeSignalIsFollowed_data()
    {
        const QString root = QStringLiteral("/org/freedesktop/secrets");
        const QString collection = root + QStringLiteral("/collection/login");
        const QString alias = root + QStringLiteral("/aliases/default");
        const QString service = QStringLiteral("org.freedesktop.Secret.Service");
        const QString keyring = QStringLiteral("org.freedesktop.Secret.Collection");
        const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
        const auto path = [](const QString &text) { return QVariant::fromValue(QDBusObjectPath(text)); };
        const QVariant item = path(collection + QStringLiteral("/1"));
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("CollectionCreated") << root << service << QStringLiteral("CollectionCreated") << QVariantList { path(collection) };
        QTest::newRow("CollectionDeleted") << root << service << QStringLiteral("CollectionDeleted") << QVariantList { path(collection) };
        QTest::newRow("CollectionChanged") << root << service << QStringLiteral("CollectionChanged") << QVariantList { path(collection) };
        QTest::newRow("ItemCreated") << collection << keyring << QStringLiteral("ItemCreated") << QVariantList { item };
        QTest::newRow("ItemDeleted, from an alias") << alias << keyring << QStringLiteral("ItemDeleted") << QVariantList { item };
        QTest::newRow("ItemChanged") << collection << keyring << QStringLiteral("ItemChanged") << QVariantList { item };
        QTest::newRow("PropertiesChanged of a collection")
            << collection << properties << QStringLiteral("PropertiesChanged")
            << QVariantList { keyring, QVariantMap { { QStringLiteral("Locked"), false } }, QStringList() };
        QTest::newRow("KWallet's walletOpened")
            << QStringLiteral("/modules/kwalletd5") << QStringLiteral("org.kde.KWallet") << QStringLiteral("walletOpened")
            << QVariantList { QStringLiteral("Default keyring") };
        QTest::newRow("PropertiesChanged of an item")
            << collection + QStringLiteral("/1") << properties << QStringLiteral("PropertiesChanged")
            << QVariantList { QStringLiteral("org.freedesktop.Secret.Item"),
                   QVariantMap { { QStringLiteral("Label"), QStringLiteral("x") } }, QStringList() };
    }

    void everyChangeSignalIsFollowed()
    {
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, member);
        QFETCH(QVariantList, arguments);
        const QString name = QStringLiteral("org.tunestead.test.Watched") + QUuid::createUuid().toString(QUuid::Id128);
        const QString connectionName = name + QStringLiteral("-sender");
        QDBusConnection sender = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(connectionName); });
        QVERIFY(sender.registerService(name));
        EnvironmentOverride busName("SECRET_SERVICE_BUS_NAME", name.toUtf8());

        int calls = 0;
        SecretServiceWatch watch([&calls] { ++calls; });
        QVERIFY(watch.isFollowing());
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
        signal.setArguments(arguments);
        // Sent until it arrives: the watch's subscription reaches the bus on its own connection.
        QVERIFY2(QTest::qWaitFor([&] { return sender.send(signal) && QTest::qWaitFor([&] { return calls > 0; }, 200); }),
            "the watch did not call back for the signal");
    }
};

// First of the classes that reach the Secret Service: once stores have used GLib's session
// connection, GLib may go on handing it out for a while after the last of them closed.
TUNESTEAD_TEST(LibsecretUnavailableTest)
TUNESTEAD_TEST(LibsecretKeychainStoreTest)
TUNESTEAD_TEST(LibsecretStoreStatesTest)
TUNESTEAD_TEST(SecretServiceWatchTest)
#include "libsecret_keychain_store_test.moc"
