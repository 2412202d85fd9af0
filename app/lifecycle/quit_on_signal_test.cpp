// The built program, sent SIGTERM (a logout) while a delivery is in flight, ends through its
// ordinary quit: the termination path runs, a submission answered meanwhile is kept, one still
// unanswered goes back to pending uncounted, and the program ends with status 0. Quit in its main
// window ends it the same way, while a tray is there.
#include "app/channels/channel_keychain.h"
#include "app/lifecycle/listen_due_fixture.h"
#include "app/lifecycle/program_instance.h"
#include "app/persistence/database/channel_instance.h"
#include "app/persistence/services/outbox_persistence.h"
#include "app/persistence/services/persistence_fixture.h"
#include "kit/keychain/libsecret_keychain_store.h"
#include "testing/application_instance.h"
#include "testing/fake_http_server.h"
#include "testing/private_x_display.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QScopeGuard>
#include <QTest>

#include <tuple>

using namespace tunestead;
using namespace tunestead::lifecycle_testing;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

// "status:attempts" of the one outbox entry.
QString outboxEntry(PersistenceFixture &store)
{
    return store.read([](SQLite::Database &db) {
        SQLite::Statement statement(db, "SELECT status || ':' || attempts FROM channel_outbox");
        return statement.executeStep() ? QString::fromStdString(statement.getColumn(0).getString()) : QString();
    });
}

constexpr quint32 kControlKey = 0xffe3; // XK_Control_L
constexpr quint32 kQKey = 0x71; // XK_q

} // namespace

class QuitOnSignalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aLogoutEndsTheProgramInOrder_data()
    {
        QTest::addColumn<bool>("answeredAfterTheQuit");
        QTest::addColumn<QString>("entry");
        // The server has the listen: sending it again at the next start would count it twice.
        QTest::newRow("answered once the quit began") << true << u"completed:0"_s;
        QTest::newRow("never answered") << false << u"pending:0"_s;
    }

    void aLogoutEndsTheProgramInOrder()
    {
        QFETCH(bool, answeredAfterTheQuit);
        QFETCH(QString, entry);
        LibsecretKeychainStore keychain;
        const bool keyringReady = waitForTask(keychain.ready());
        if (!keyringReady)
            QSKIP("needs a Secret Service for the channel's token: run it through scripts/test");

        PersistenceFixture store;
        const ChannelInstanceID instanceID = addListenDueOnListenBrainz(store);

        const QString service = ChannelKeychain::serviceName(instanceID);
        waitForTask(keychain.set(service, u"userToken"_s, u"lb-token"_s));
        waitForTask(keychain.set(service, u"username"_s, u"rob"_s));
        const auto forgetToken = qScopeGuard([&] { waitForTask(keychain.removeAll(service)); });

        FakeHttpServer server;
        FakeAnswer accepted = FakeAnswer::json(R"({"status": "ok"})");
        accepted.held = true;
        server.route("POST", "/1/submit-listens").answer(answeredAfterTheQuit ? accepted : FakeAnswer::stalled());
        ProgramInstance instance(ProgramInstance::SessionBus::inherited, store.folder());
        instance.writeSettings(
            "[General]\nhasSeenWelcomeWindow=true\nlistenBrainzAPIBaseURL=" + server.baseUrl().toEncoded() + '\n');

        QProcess program;
        instance.start(program, { u"--hidden"_s });
        QVERIFY2(program.waitForStarted(kProgramWaitMs), qPrintable(program.errorString()));
        const auto stopAnyway = qScopeGuard([&] { stopProgram(program); });
        // Waited for without failing, so a failure shows what the program said.
        std::ignore = QTest::qWaitFor(
            [&] { return server.heldCount() == 1 || program.state() == QProcess::NotRunning; }, kProgramWaitMs);
        QVERIFY2(server.heldCount() == 1, program.readAllStandardError().constData());
        QCOMPARE(outboxEntry(store), u"inFlight:0"_s);

        program.terminate();
        QString log;
        const auto readLog = [&] { return log += QString::fromUtf8(program.readAllStandardError()); };
        if (answeredAfterTheQuit) {
            QTRY_VERIFY_WITH_TIMEOUT(
                readLog().contains(u"Stopping PublishingService"_s) || program.state() == QProcess::NotRunning,
                kProgramWaitMs);
            server.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, kProgramWaitMs);
        readLog();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        for (const QString &line : { u"Quitting on SIGTERM"_s, u"Stopping PublishingService"_s,
                 u"Stopping MusicKitBaselineEnrichmentService"_s, u"Stopping EnrichmentService"_s })
            QVERIFY2(log.contains(line), qPrintable(line + u" is missing from:\n"_s + log));
        QCOMPARE(outboxEntry(store), entry);
        QCOMPARE(server.requestsTo("POST", "/1/submit-listens").size(), 1);
    }

    // A user who does not find the tray ends the program from its main window: Ctrl+Q there is
    // "Quit Tunestead", which takes the ordinary quit.
    void quitInTheMainWindowEndsTheProgram()
    {
        PrivateXDisplay display;
        const QString noDisplay = display.start(PrivateXDisplay::Tray::now);
        QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
        ApplicationInstance instance(QStringLiteral(TUNESTEAD_EXECUTABLE));
        instance.showWindowsOn(display.name());
        // Without the catalog's consent the settings window comes after the main window, asking.
        instance.writeSettings("[General]\nhasSeenWelcomeWindow=true\n");
        ApplicationProcess program;
        instance.start(program, {});
        QVERIFY2(program.waitForStarted(kProgramWaitMs), qPrintable(program.errorString()));
        const auto stopAnyway = qScopeGuard([&] { stopProgram(program); });
        QTRY_VERIFY_WITH_TIMEOUT(display.hasTrayIconOf(program.processId()), kProgramWaitMs);
        const QString mainWindow = u"Tunestead (BETA)"_s;
        QTRY_VERIFY_WITH_TIMEOUT(display.visibleWindowTitles(program.processId()).contains(u"Settings"_s), kProgramWaitMs);
        QVERIFY(display.visibleWindowTitles(program.processId()).contains(mainWindow));

        // Closing the window would leave the program running beside its tray icon.
        const auto [window, place] = display.window(program.processId(), mainWindow);
        QVERIFY(window != 0);
        // The settings window came last and has the keyboard; it goes, and a click gives the
        // keyboard to the main window.
        QVERIFY(display.closeWindow(program.processId(), u"Settings"_s));
        QTRY_VERIFY_WITH_TIMEOUT(
            !display.visibleWindowTitles(program.processId()).contains(u"Settings"_s), kProgramWaitMs);
        display.click(place.center());
        QTRY_COMPARE_WITH_TIMEOUT(display.focusedWindow(), window, kProgramWaitMs);
        QVERIFY(display.type({ kControlKey, kQKey }));
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, kProgramWaitMs);
        const QString log = program.readLog();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(log.contains(u"Stopping PublishingService"_s), qPrintable(log));
    }
};

TUNESTEAD_TEST(QuitOnSignalTest)
#include "quit_on_signal_test.moc"
