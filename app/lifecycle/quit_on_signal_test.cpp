// The built program, sent SIGTERM (a logout) while a delivery is in flight, ends through its
// ordinary quit: the termination path runs, a submission answered meanwhile is kept, one still
// unanswered goes back to pending uncounted, and the program ends with status 0. Quit in its main
// window ends it the same way, while a tray is there.
#include "app/channels/channel_keychain.h"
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

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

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

template<typename Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

/// A user's keyboard and pointer on an X display, through the X server's test extension.
class XUser
{
public:
    explicit XUser(const QString &display)
        : m_connection(xcb_connect(qPrintable(display), nullptr))
    {
    }
    ~XUser() { xcb_disconnect(m_connection); }

    /// The top-level window of process `pid` titled `title`, and where it is; none when there is no such window.
    std::pair<xcb_window_t, QRect> window(qint64 pid, const QString &title) const
    {
        xcb_connection_t *c = m_connection;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
        if (!tree)
            return {};
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        const xcb_atom_t nameAtom = atom("_NET_WM_NAME");
        const xcb_window_t *windows = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const XReply<xcb_get_property_reply_t> owner(
                xcb_get_property_reply(c, xcb_get_property(c, 0, windows[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
                &std::free);
            if (!owner || xcb_get_property_value_length(owner.get()) != 4
                || *static_cast<const uint32_t *>(xcb_get_property_value(owner.get())) != pid)
                continue;
            const XReply<xcb_get_property_reply_t> name(xcb_get_property_reply(c,
                    xcb_get_property(c, 0, windows[i], nameAtom, atom("UTF8_STRING"), 0, 1024), nullptr),
                &std::free);
            if (!name
                || QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name.get())),
                       xcb_get_property_value_length(name.get()))
                    != title)
                continue;
            const XReply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, windows[i]), nullptr), &std::free);
            if (geometry)
                return { windows[i], QRect(geometry->x, geometry->y, geometry->width, geometry->height) };
        }
        return { XCB_WINDOW_NONE, QRect() };
    }

    /// Where the X server has the keyboard's focus.
    xcb_window_t focus() const
    {
        const XReply<xcb_get_input_focus_reply_t> answer(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
        return answer ? answer->focus : xcb_window_t(XCB_WINDOW_NONE);
    }

    void click(const QPoint &place)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, qint16(place.x()),
            qint16(place.y()), 0);
        for (const quint8 type : { quint8(XCB_BUTTON_PRESS), quint8(XCB_BUTTON_RELEASE) })
            xcb_test_fake_input(m_connection, type, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(m_connection);
    }

    /// Presses the keys of `keysyms` in order, then lets them go in reverse.
    bool type(const QList<quint32> &keysyms)
    {
        QList<xcb_keycode_t> keys;
        for (const quint32 keysym : keysyms) {
            const xcb_keycode_t key = keycodeOf(keysym);
            if (!key)
                return false;
            keys << key;
        }
        for (const xcb_keycode_t key : keys)
            xcb_test_fake_input(m_connection, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        for (qsizetype i = keys.size() - 1; i >= 0; --i)
            xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, keys[i], XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(m_connection);
        return true;
    }

private:
    xcb_atom_t atom(const char *name) const
    {
        const XReply<xcb_intern_atom_reply_t> answer(xcb_intern_atom_reply(m_connection,
                                                         xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr),
            &std::free);
        return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_keycode_t keycodeOf(quint32 keysym) const
    {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        const XReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(m_connection,
                                                                   xcb_get_keyboard_mapping(m_connection, setup->min_keycode, quint8(count)), nullptr),
            &std::free);
        if (!mapping)
            return 0;
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int perKey = mapping->keysyms_per_keycode;
        for (int key = 0; key < count; ++key) {
            for (int column = 0; column < perKey; ++column) {
                if (symbols[key * perKey + column] == keysym)
                    return xcb_keycode_t(setup->min_keycode + key);
            }
        }
        return 0;
    }

    xcb_connection_t *m_connection;
};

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
        const ChannelInstanceID instanceID = ChannelInstanceID::generate(ChannelType::listenbrainz);
        const ChannelInstance listenBrainz { instanceID, ChannelType::listenbrainz, u"ListenBrainz"_s, true, {}, 0,
            store.now() };
        store.write([listenBrainz](SQLite::Database &db) { records::insert(db, listenBrainz); });
        const ListenEvent listen = store.addListen(store.addTrack(u"Harvest Moon"_s, u"Neil Young"_s), store.now());
        waitForTask(OutboxPersistence::live(store.context).enqueueForInstances(listen.id, { instanceID }));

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
        QTest::qWaitFor(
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
        XUser user(display.name());
        const auto [window, place] = user.window(program.processId(), mainWindow);
        QVERIFY(window != XCB_WINDOW_NONE);
        // The settings window came last and has the keyboard; it goes, and a click gives the
        // keyboard to the main window.
        QVERIFY(display.closeWindow(program.processId(), u"Settings"_s));
        QTRY_VERIFY_WITH_TIMEOUT(
            !display.visibleWindowTitles(program.processId()).contains(u"Settings"_s), kProgramWaitMs);
        user.click(place.center());
        QTRY_COMPARE_WITH_TIMEOUT(user.focus(), window, kProgramWaitMs);
        QVERIFY(user.type({ kControlKey, kQKey }));
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, kProgramWaitMs);
        const QString log = program.readLog();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(log.contains(u"Stopping PublishingService"_s), qPrintable(log));
    }
};

TUNESTEAD_TEST(QuitOnSignalTest)
#include "quit_on_signal_test.moc"
