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

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
    QString m_storeName;

    /// Waits for the program's first read of the locked store to end, dismissing the unlock
    /// window the store shows for that read (KeePassXC does) as its user would. Only then may the
    /// user open the store in its own window: a window of the read shown later would meet that
    /// unlock. Empty once the read ended, otherwise what was seen.
    QString waitForTheStartRead(ApplicationProcess &program)
    {
        const auto ended = [&] {
            const QString log = program.readLog();
            return log.contains(u"Keychain items loaded"_s) || log.contains(u"Could not load the keychain"_s);
        };
        const QString title = m_store->unlockWindowTitle();
        const bool done = QTest::qWaitFor(
            [&] {
                if (m_store->shownWindows().join(u'\n').contains(title))
                    m_store->answerWindow(title, false);
                return ended() || program.state() == QProcess::NotRunning;
            },
            kProgramWaitMs);
        if (!ended())
            return u"The program's first read of the store did not end within %1 s (the store shows: %2); it said:\n"_s
                       .arg(kProgramWaitMs / 1000)
                       .arg(m_store->shownWindows().join(u", "_s))
                + wholeLog(program);
        return done ? QString() : u"The program ended"_s;
    }

    /// The program's whole log for a failure message, which QTest would cut short: written to the
    /// build tree (one file per store, test and process) and named, followed by its last lines.
    QString wholeLog(ApplicationProcess &program) const
    {
        const QByteArray log = program.readLog().toUtf8();
        const QString folder = QStringLiteral(TUNESTEAD_LIFECYCLE_OUTPUT "/real_store_logs");
        QDir().mkpath(folder);
        const QString name
            = u"%1/%2-%3-%4.log"_s.arg(folder, m_storeName, QString::fromLatin1(QTest::currentTestFunction()))
                  .arg(QCoreApplication::applicationPid());
        QFile file(name);
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(log) == log.size();
        const QStringList lines = QString::fromUtf8(log).split(u'\n');
        return (written ? u"(the whole log is in "_s : u"(the log could not be written to "_s) + name
            + u"; its end:)\n"_s + lines.mid(std::max<qsizetype>(0, lines.size() - 12)).join(u'\n');
    }

    /// The store's state as the failure message records it.
    QString storeState() const
    {
        return (m_store->isOpen() ? u"open"_s : u"locked"_s) + u", showing: "_s + m_store->shownWindows().join(u", "_s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString name = qEnvironmentVariable("TUNESTEAD_REAL_STORE");
        if (name.isEmpty())
            QSKIP("runs in the app_lifecycle_quit_on_signal_real_* entries, one per store");
        m_storeName = name;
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
        const QString read = waitForTheStartRead(program);
        QVERIFY2(read.isEmpty(), qPrintable(read));
        if (!server.requestsTo("POST", "/1/submit-listens").isEmpty())
            QFAIL(qPrintable(u"The listen went while the store was locked; the program said:\n"_s + wholeLog(program)));
        QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
        // KeePassXC asks its user about this new client's first read.
        if (m_store->kind() == RealSecretStore::Kind::keePassXC) {
            if (!m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kStoreWindowWaitMs))
                QFAIL(
                    qPrintable(u"KeePassXC asked nothing after its unlock; the program said:\n"_s + wholeLog(program)));
            QVERIFY(m_store->answerWindow(RealSecretStore::accessRequestTitle(), true));
        }
        std::ignore = QTest::qWaitFor(
            [&] { return outboxStatus(db) == u"completed"_s || program.state() == QProcess::NotRunning; },
            kProgramWaitMs);
        if (outboxStatus(db) != u"completed"_s) {
            QFAIL(qPrintable(
                u"The listen is %1 %2 s after the unlock; the store is %3; the program said:\n"_s.arg(outboxStatus(db))
                    .arg(kProgramWaitMs / 1000)
                    .arg(storeState())
                + wholeLog(program)));
        }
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

        const QString read = waitForTheStartRead(program);
        QVERIFY2(read.isEmpty(), qPrintable(read));
        QCOMPARE(m_store->unlockInItsOwnWindow(), QString());
        // KeePassXC asks its user about this new client's first read.
        if (m_store->kind() == RealSecretStore::Kind::keePassXC) {
            if (!m_store->waitForWindow(RealSecretStore::accessRequestTitle(), kStoreWindowWaitMs))
                QFAIL(
                    qPrintable(u"KeePassXC asked nothing after its unlock; the program said:\n"_s + wholeLog(program)));
            QVERIFY(m_store->answerWindow(RealSecretStore::accessRequestTitle(), true));
        }
        // A locked store finds nothing either (KeePassXC answers a search with no items at all),
        // and so may one that has just opened and not yet listed its entries: only an open store
        // that shows the other channel's item says that the deleted channel's went.
        const auto removed = [&] {
            return m_store->isOpen() && m_store->itemCount(kept) == 1 && m_store->itemCount(service) == 0;
        };
        std::ignore = QTest::qWaitFor([&] { return removed() || program.state() == QProcess::NotRunning; }, kProgramWaitMs);
        if (!removed()) {
            QFAIL(qPrintable(u"%1 items of the deleted channel are left; the store is %2; the program said:\n"_s
                                 .arg(m_store->itemCount(service))
                                 .arg(storeState())
                + wholeLog(program)));
        }
        QVERIFY2(m_store->itemCount(kept) == 1,
            qPrintable(u"The other channel's item reads %1; the store is %2"_s.arg(m_store->itemCount(kept)).arg(storeState())));
    }
};

TUNESTEAD_TEST(RealStoreDeliveryTest)
#include "real_store_delivery_test.moc"
