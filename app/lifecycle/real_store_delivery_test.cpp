// The built program over the Secret Service stores users have, the real programs (gnome-keyring,
// KeePassXC at its default settings, KWallet; TUNESTEAD_REAL_STORE names which, each has a ctest
// entry of its own): a listen due while the store is locked at the start goes out once after its
// user unlocks the store in the store's own window, with listening off.
#include "app/channels/channel_keychain.h"
#include "app/lifecycle/listen_due_fixture.h"
#include "app/lifecycle/program_instance.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "testing/environment_override.h"
#include "testing/fake_http_server.h"
#include "testing/real_secret_store.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace tunestead;
using namespace tunestead::lifecycle_testing;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int kStoreWindowWaitMs = 10000;

QString outboxStatus(PersistenceFixture &store)
{
    return store.read([](SQLite::Database &db) {
        SQLite::Statement statement(db, "SELECT status FROM channel_outbox");
        return statement.executeStep() ? QString::fromStdString(statement.getColumn(0).getString()) : QString();
    });
}

} // namespace

class RealStoreDeliveryTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RealSecretStore> m_store;

private Q_SLOTS:
    void initTestCase()
    {
        const QString name = qEnvironmentVariable("TUNESTEAD_REAL_STORE");
        if (name.isEmpty())
            QSKIP("runs in the app_lifecycle_quit_on_signal_real_* entries, one per store");
        RealSecretStore::Kind kind = RealSecretStore::Kind::gnomeKeyring;
        QVERIFY2(RealSecretStore::kindNamed(name, kind), qPrintable(u"No store is named "_s + name));
        m_store = std::make_unique<RealSecretStore>(kind);
        const QString why = m_store->start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void cleanup()
    {
        if (m_store)
            m_store->dismissEveryWindow();
    }

    void cleanupTestCase() { m_store.reset(); }

    void aListenDueWhileTheStoreIsLockedGoesOnceAfterAnUnlockInTheStoresOwnWindow()
    {
        PersistenceFixture db;
        const ChannelInstanceID instanceID = addListenDueOnListenBrainz(db);

        // The channel's token, stored while the store was open (a wallet opens first).
        if (!m_store->isOpen())
            QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
        const QString service = ChannelKeychain::serviceName(instanceID);
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"userToken"_s, "lb-token"), QString());
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"username"_s, "rob"), QString());
        QCOMPARE(m_store->lock(), QString());

        FakeHttpServer server;
        server.route("POST", "/1/submit-listens").answer(FakeAnswer::json(R"({"status": "ok"})"));
        std::unique_ptr<ProgramInstance> instance;
        {
            const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", m_store->busAddress().toUtf8());
            instance = std::make_unique<ProgramInstance>(ProgramInstance::SessionBus::inherited, db.folder());
        }
        // Listening stays off: nothing but the store's unlock may start the delivery.
        instance->writeSettings("[General]\nhasSeenWelcomeWindow=true\nstartListeningOnLaunch=false\n"
                                "listenBrainzAPIBaseURL="
            + server.baseUrl().toEncoded() + '\n');
        ApplicationProcess program;
        instance->start(program, { u"--hidden"_s });
        QVERIFY2(program.waitForStarted(kProgramWaitMs), qPrintable(program.errorString()));
        const auto stopAnyway = qScopeGuard([&] { stopProgram(program); });

        // Its start may ask the store once; the user dismisses that and opens the store in its
        // own window instead.
        if (m_store->waitForWindow(m_store->unlockWindowTitle(), 3000))
            m_store->answerWindow(m_store->unlockWindowTitle(), false);
        QVERIFY2(server.requestsTo("POST", "/1/submit-listens").isEmpty(), qPrintable(program.readLog()));
        QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
        // KeePassXC asks its user about this new client's first read.
        if (m_store->kind() == RealSecretStore::Kind::keePassXC) {
            QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kStoreWindowWaitMs),
                qPrintable(u"KeePassXC asked nothing after its unlock; the program said:\n"_s + program.readLog()));
            QVERIFY(m_store->answerWindow(RealSecretStore::accessRequestTitle(), true));
        }
        std::ignore = QTest::qWaitFor(
            [&] { return outboxStatus(db) == u"completed"_s || program.state() == QProcess::NotRunning; },
            kProgramWaitMs);
        QVERIFY2(outboxStatus(db) == u"completed"_s,
            qPrintable(u"The listen is "_s + outboxStatus(db) + u"; the program said:\n"_s + program.readLog()));
        const auto sent = server.requestsTo("POST", "/1/submit-listens");
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().body.contains("Harvest Moon"));
        const auto &headers = sent.first().headers;
        QVERIFY(std::any_of(headers.cbegin(), headers.cend(), [](const auto &header) {
            return header.first.toLower() == "authorization" && header.second == "Token lb-token";
        }));
    }

    // A channel deleted while the store was locked left its removal pending; the program carries it
    // out once the user opens the store in its own window, with listening off.
    void aRemovalLeftWhileTheStoreWasLockedIsCarriedOutAfterAnUnlockInTheStoresOwnWindow()
    {
        PersistenceFixture db;
        if (!m_store->isOpen())
            QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
        const QString service = ChannelKeychain::serviceName(ChannelInstanceID::generate(ChannelType::listenbrainz));
        // Another channel's secret, which stays.
        const QString kept = ChannelKeychain::serviceName(ChannelInstanceID::generate(ChannelType::listenbrainz));
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"userToken"_s, "deleted-token"), QString());
        QCOMPARE(m_store->storeAsAnotherProgram(service, u"username"_s, "rob"), QString());
        QCOMPARE(m_store->storeAsAnotherProgram(kept, u"userToken"_s, "kept-token"), QString());
        QCOMPARE(m_store->itemCount(service), 2);
        QCOMPARE(m_store->lock(), QString());

        std::unique_ptr<ProgramInstance> instance;
        {
            const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", m_store->busAddress().toUtf8());
            instance = std::make_unique<ProgramInstance>(ProgramInstance::SessionBus::inherited, db.folder());
        }
        // As the program left it when the channel was deleted while the store was locked.
        instance->writeSettings("[General]\nhasSeenWelcomeWindow=true\nstartListeningOnLaunch=false\n"
                                "pendingKeychainRemovals="
            + service.toUtf8() + '\n');
        ApplicationProcess program;
        instance->start(program, { u"--hidden"_s });
        QVERIFY2(program.waitForStarted(kProgramWaitMs), qPrintable(program.errorString()));
        const auto stopAnyway = qScopeGuard([&] { stopProgram(program); });

        if (m_store->waitForWindow(m_store->unlockWindowTitle(), 3000))
            m_store->answerWindow(m_store->unlockWindowTitle(), false);
        QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
        // KeePassXC asks its user about this new client's first read.
        if (m_store->kind() == RealSecretStore::Kind::keePassXC) {
            QVERIFY2(m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kStoreWindowWaitMs),
                qPrintable(u"KeePassXC asked nothing after its unlock; the program said:\n"_s + program.readLog()));
            QVERIFY(m_store->answerWindow(RealSecretStore::accessRequestTitle(), true));
        }
        std::ignore = QTest::qWaitFor(
            [&] { return m_store->itemCount(service) == 0 || program.state() == QProcess::NotRunning; },
            kProgramWaitMs);
        QVERIFY2(m_store->itemCount(service) == 0,
            qPrintable(u"%1 items of the deleted channel are left; the store shows: %2; the program said:\n"_s
                    .arg(m_store->itemCount(service))
                    .arg(m_store->shownWindows().join(u", "_s))
                + program.readLog()));
        QCOMPARE(m_store->itemCount(kept), 1);
    }
};

TUNESTEAD_TEST(RealStoreDeliveryTest)
#include "real_store_delivery_test.moc"
