#include "app/channels/web_service/copy_link_action.h"
#include "app/channels/web_service/pasteboard_client.h"
#include "basics/opening/unopened_alert.h"
#include "kit/async/clock.h"
#include "kit/async/spawn.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

/// A clipboard that takes what it is given or keeps what it held, as the desktop answers. A
/// Wayland program reads back its own text whatever the compositor did with it: only the
/// selection's source, cancelled or not, tells. No window of the program has the focus here, as
/// none has while a panel's menu is open.
struct FakeClipboard
{
    enum class Desktop
    {
        takes,
        refuses,
        /// A Wayland compositor: it cancels the source of a selection it did not take.
        cancelsTheSource,
        /// It takes the text, then another program's copy replaces it.
        takesItBack,
    };
    Desktop desktop = Desktop::takes;
    QString held = u"what was copied before"_s;
    bool ownsIt = false;

    PasteboardClient::Clipboard access()
    {
        return { .setText =
                     [this](const QString &text) {
                         if (desktop == Desktop::refuses)
                             return;
                         held = text;
                         ownsIt = desktop != Desktop::cancelsTheSource;
                         if (desktop == Desktop::takesItBack) {
                             held = u"another program's text"_s;
                             ownsIt = false;
                         }
                     },
            .text = [this] { return held; },
            .holdsOwnText = [this] { return ownsIt || desktop == Desktop::refuses; } };
    }
};

} // namespace

Q_DECLARE_METATYPE(FakeClipboard::Desktop)

class PasteboardClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "Copy link": a text the clipboard did not take is shown to be copied by hand, once the
    // desktop has had its time to refuse it.
    void aLinkTheClipboardDidNotTakeIsShownToCopy_data()
    {
        const QString plain = u"https://www.last.fm/music/Neil+Young/_/Harvest+Moon"_s;
        const QString markdown = u"[Neil Young - Harvest Moon](https://www.last.fm/music/Neil+Young/_/Harvest+Moon)"_s;
        using Desktop = FakeClipboard::Desktop;
        QTest::addColumn<Desktop>("desktop");
        // The sub-actions chosen in turn: 0 the plain URL, 1 the Markdown link.
        QTest::addColumn<QList<int>>("copies");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("taken") << Desktop::takes << QList<int> { 0 } << QStringList {};
        QTest::newRow("refused: plain URL") << Desktop::refuses << QList<int> { 0 } << QStringList { plain };
        QTest::newRow("refused: Markdown") << Desktop::refuses << QList<int> { 1 } << QStringList { markdown };
        QTest::newRow("Wayland: the source cancelled") << Desktop::cancelsTheSource << QList<int> { 0 }
                                                       << QStringList { plain };
        QTest::newRow("taken, then lost to another program")
            << Desktop::takesItBack << QList<int> { 0 } << QStringList { plain };
        // Only the text copied last is the user's.
        QTest::newRow("copied again before the answer")
            << Desktop::refuses << QList<int> { 0, 1 } << QStringList { markdown };
        QTest::newRow("taken the second time") << Desktop::takes << QList<int> { 1, 0 } << QStringList {};
    }

    void aLinkTheClipboardDidNotTakeIsShownToCopy()
    {
        QFETCH(FakeClipboard::Desktop, desktop);
        QFETCH(QList<int>, copies);
        QFETCH(QStringList, shown);
        FakeClipboard clipboard;
        clipboard.desktop = desktop;
        const auto clock = std::make_shared<TestClock>();
        QStringList alerts;
        const PasteboardClient pasteboard
            = PasteboardClient::live(clipboard.access(), clock, [&alerts](const QString &text) { alerts << text; });

        TrackWithContext context;
        context.track.artist = u"Neil Young"_s;
        context.track.title = u"Harvest Moon"_s;
        const ChannelTrackAction copyLink = CopyLinkAction::make(
            u"Copy track link"_s, [](const TrackWithContext &) { return true; },
            [](const TrackWithContext &) { return true; },
            [](const TrackWithContext &) { return std::optional(QUrl(u"https://www.last.fm/music/Neil+Young/_/Harvest+Moon"_s)); },
            pasteboard);
        QCOMPARE(copyLink.subActions.size(), 2);
        for (const int copy : copies)
            waitForTask(copyLink.subActions[copy].perform(context));

        clock->advance(PasteboardClient::refusalWait - std::chrono::milliseconds(1));
        QCOMPARE(alerts, QStringList {});
        clock->advance(std::chrono::milliseconds(1));
        waitForTask(waitUntilIdle());
        QCOMPARE(alerts, shown);
    }
};

/// What GNOME Shell answers to `script`, run in the shell (its unsafe mode is on).
QString shellEval(const QString &script)
{
    QProcess call;
    call.start(u"gdbus"_s,
        { u"call"_s, u"--session"_s, u"--dest"_s, u"org.gnome.Shell"_s, u"--object-path"_s, u"/org/gnome/Shell"_s,
            u"--method"_s, u"org.gnome.Shell.Eval"_s, script });
    call.waitForFinished(10000);
    return QString::fromUtf8(call.readAllStandardOutput()).trimmed();
}

/// The clipboard as GNOME Shell holds it, read by the shell itself (it has no data-control for
/// wl-paste). The read is asynchronous, and the text may be our own offer, handed over once the
/// event loop runs: a call gives what the last read that ended got, and starts another.
QString shellClipboard()
{
    const QString read = shellEval(u"const got = global._tunesteadClipboard; "
                                   "const St = imports.gi.St; St.Clipboard.get_default().get_text("
                                   "St.ClipboardType.CLIPBOARD, (clipboard, text) => { global._tunesteadClipboard = text; }); "
                                   "got === undefined || got === null ? '' : got"_s);
    const QString prefix = u"(true, '\""_s;
    const QString suffix = u"\"')"_s;
    return read.startsWith(prefix) && read.endsWith(suffix) ? read.mid(prefix.size(), read.size() - prefix.size() - suffix.size())
                                                            : QString();
}

/// Copies `link` through the system clipboard and waits for the desktop's answer.
QStringList alertsAfterCopying(const QString &link)
{
    const auto clock = std::make_shared<TestClock>();
    QStringList alerts;
    const PasteboardClient pasteboard = PasteboardClient::live(
        PasteboardClient::systemClipboard(), clock, [&alerts](const QString &text) { alerts << text; });
    pasteboard.setString(link);
    // The compositor's answer, if any, comes over the connection meanwhile.
    QTest::qWait(int(PasteboardClient::refusalWait.count()));
    clock->advance(PasteboardClient::refusalWait);
    waitForTask(waitUntilIdle());
    return alerts;
}

/// The desktop's own clipboard under GNOME's Wayland compositor, started with the shell by the
/// test app_channels_web_service_gnome_wayland.
class PasteboardUnderWaylandTest : public QObject
{
    Q_OBJECT

    static constexpr int kWaitMs = 20000;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QGuiApplication::platformName().startsWith(u"wayland"_s))
            QSKIP("needs a Wayland compositor: the test app_channels_web_service_gnome_wayland runs it under one");
        // The shell answers on the bus a while after its display is up.
        QTRY_COMPARE_WITH_TIMEOUT(shellEval(u"global.context.unsafe_mode"_s), u"(true, 'true')"_s, kWaitMs);
        // It starts in the overview, which holds the keyboard.
        shellEval(u"imports.ui.main.overview.hide(); 1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(shellEval(u"imports.ui.main.overview.visible"_s), u"(true, 'false')"_s, kWaitMs);
    }

    // With no window at all the program has nothing the user's input went to: the compositor
    // refuses the text and cancels the selection's source, and the link is shown to copy.
    void aCopyTheCompositorRefusesIsShownToCopy()
    {
        QVERIFY(!QGuiApplication::focusWindow());
        const QString link = u"https://www.last.fm/music/Neil+Young/_/Harvest+Moon"_s;
        QCOMPARE(alertsAfterCopying(link), QStringList { link });
        QVERIFY(!QGuiApplication::clipboard()->ownsClipboard());
    }

    // The compositor gives the program's window the keyboard, which Qt learns only a round trip
    // later (as it is while a panel's menu is open, Qt may not see it as focused): the compositor
    // takes the text, and no alert says the copy failed, whatever Qt's focus says meanwhile.
    void aCopyWithNoWindowFocusedIsJudgedByTheCompositor()
    {
        QCOMPARE(shellEval(u"const Clutter = imports.gi.Clutter; global._tunesteadKeyboard = Clutter.get_default_backend()"
                           ".get_default_seat().create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); 1"_s),
            u"(true, '1')"_s);
        // One that draws: the compositor maps a window once it has a picture.
        QRasterWindow window;
        window.setTitle(u"tunestead-copy-test"_s);
        window.setFlag(Qt::WindowDoesNotAcceptFocus);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE_WITH_TIMEOUT(shellEval(u"global.display.focus_window ? global.display.focus_window.title : ''"_s),
            u"(true, '\"tunestead-copy-test\"')"_s, kWaitMs);
        QCOMPARE(alertsAfterCopying(u"https://www.last.fm/music/Neil+Young/_/Harvest+Moon"_s), QStringList {});
        QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
    }

    // The alert that shows a link not copied: the user's Return goes to it, and its Copy reaches
    // the compositor while the alert still has the keyboard (GNOME takes a selection only from
    // the client that has it), before the alert closes.
    void theAlertsCopyIsTakenByTheCompositor()
    {
        QCOMPARE(shellEval(u"const Clutter = imports.gi.Clutter; if (!global._tunesteadKeyboard) "
                           "global._tunesteadKeyboard = Clutter.get_default_backend().get_default_seat()"
                           ".create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); 1"_s),
            u"(true, '1')"_s);
        shellEval(u"const St = imports.gi.St; St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, "
                  "'what was copied before'); 1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(shellClipboard(), u"what was copied before"_s, kWaitMs);
        const QString link = u"https://www.last.fm/music/Massive+Attack/_/Teardrop"_s;
        auto *alert = new UnopenedAlert(UncopiedText { link });
        alert->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<UnopenedAlert> shown(alert);
        alert->show();
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        QTRY_COMPARE_WITH_TIMEOUT(shellEval(u"global.display.focus_window ? global.display.focus_window.title : ''"_s),
            u"(true, '\"%1\"')"_s.arg(alert->windowTitle()), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(alert->isActiveWindow(), kWaitMs);
        QCOMPARE(shellEval(u"const Clutter = imports.gi.Clutter; const t = imports.gi.GLib.get_monotonic_time(); "
                           "global._tunesteadKeyboard.notify_keyval(t, Clutter.KEY_Return, Clutter.KeyState.PRESSED); "
                           "global._tunesteadKeyboard.notify_keyval(t + 20000, Clutter.KEY_Return, "
                           "Clutter.KeyState.RELEASED); 1"_s),
            u"(true, '1')"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!shown, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shellClipboard(), link, kWaitMs);
    }

    // Another program copied after the user's last input to the program, and the shell then
    // brought the program's window forward (its dash icon, an activation): the compositor ignores
    // the program's copy without a word, while Qt reads its own text back and holds its source.
    // No selection comes back from the compositor, so the link is shown to copy.
    void aCopyTheCompositorIgnoresIsShownToCopy()
    {
        if (QStandardPaths::findExecutable(u"wl-copy"_s).isEmpty())
            QFAIL("wl-copy is missing: scripts/setup installs wl-clipboard");
        QRasterWindow window;
        window.setTitle(u"tunestead-copy-after-another"_s);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString focused = u"(true, '\"tunestead-copy-after-another\"')"_s;
        const QString focusedTitle = u"global.display.focus_window ? global.display.focus_window.title : ''"_s;
        QTRY_COMPARE_WITH_TIMEOUT(shellEval(focusedTitle), focused, kWaitMs);
        // A copy of its own lands.
        QCOMPARE(alertsAfterCopying(u"https://www.last.fm/music/Sigur+R%C3%B3s/_/Hopp%C3%ADpolla"_s), QStringList {});
        QProcess another;
        another.start(u"wl-copy"_s, { u"what another program copied"_s });
        QVERIFY(another.waitForFinished(kWaitMs));
        QCOMPARE(another.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(shellClipboard(), u"what another program copied"_s, kWaitMs);
        // The program has heard of that selection (its own source cancelled) before it copies
        // again, so that the news of it cannot pass for the compositor's answer to the next copy.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), u"what another program copied"_s, kWaitMs);
        QCOMPARE(shellEval(u"const w = global.display.list_all_windows().find(w => w.title == "
                           "'tunestead-copy-after-another'); w.activate(global.get_current_time()); 1"_s),
            u"(true, '1')"_s);
        QTRY_COMPARE_WITH_TIMEOUT(shellEval(focusedTitle), focused, kWaitMs);

        const QString link = u"https://www.last.fm/music/Massive+Attack/_/Teardrop"_s;
        QCOMPARE(alertsAfterCopying(link), QStringList { link });
        QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
        shellClipboard();
        QTRY_COMPARE_WITH_TIMEOUT(shellClipboard(), u"what another program copied"_s, kWaitMs);
    }
};

/// What the compositor holds as the clipboard, as `wl-paste` reads it (through data-control);
/// nothing when wl-paste did not end, so that no unread clipboard passes for one without the link.
std::optional<QString> compositorClipboard()
{
    QProcess paste;
    paste.start(u"wl-paste"_s, { u"--no-newline"_s });
    // The text may be the program's own offer: its event loop has to run to hand it over.
    const bool ended = QTest::qWaitFor([&paste] { return paste.state() == QProcess::NotRunning; }, 10000);
    if (!ended) {
        paste.kill();
        paste.waitForFinished();
        return std::nullopt;
    }
    return paste.exitCode() == 0 ? QString::fromUtf8(paste.readAllStandardOutput()) : QString();
}

/// A window that notes the key presses the compositor gives it.
class KeyNotingWindow : public QRasterWindow
{
public:
    int keysPressed = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++keysPressed; }
};

/// The desktop's own clipboard under sway, which ignores without a word a copy that no input of
/// the user's went to, while Qt goes on reading back its own offer; started with sway by the
/// test app_channels_web_service_sway.
class PasteboardUnderSwayTest : public QObject
{
    Q_OBJECT

    static constexpr int kWaitMs = 20000;

private Q_SLOTS:
    void init()
    {
        if (!QGuiApplication::platformName().startsWith(u"wayland"_s))
            QSKIP("needs a Wayland compositor: the test app_channels_web_service_sway runs it under sway");
    }

    // As from a panel's menu: no input of the user's reached the program, sway ignores the
    // selection, and the link is shown to copy though Qt still owns its offer.
    void aCopySwayIgnoresIsShownToCopy()
    {
        const QString link = u"https://www.last.fm/music/Neil+Young/_/Harvest+Moon"_s;
        QCOMPARE(alertsAfterCopying(link), QStringList { link });
        const std::optional<QString> held = compositorClipboard();
        QVERIFY2(held, "wl-paste did not read the clipboard within 10 s");
        QVERIFY(*held != link);
    }

    // After a key the user pressed in a window of ours the copy is taken: no alert.
    void aCopyAfterTheUsersInputIsTaken()
    {
        KeyNotingWindow window;
        window.setTitle(u"tunestead-copy-test"_s);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // wtype's virtual keyboard gives the seat a keyboard, and the focused window the key
        // once the program has taken the keyboard up.
        QProcess typing;
        typing.start(
            u"wtype"_s, { u"-s"_s, u"1500"_s, u"-k"_s, u"Shift_L"_s, u"-s"_s, u"1500"_s, u"-k"_s, u"Shift_L"_s });
        QTRY_VERIFY_WITH_TIMEOUT(window.keysPressed > 0, kWaitMs);
        typing.waitForFinished(kWaitMs);
        const QString link = u"https://listenbrainz.org/user/rob/"_s;
        QCOMPARE(alertsAfterCopying(link), QStringList {});
        QTRY_COMPARE_WITH_TIMEOUT(compositorClipboard().value_or(u"(not read)"_s), link, kWaitMs);
    }
};

TUNESTEAD_TEST(PasteboardClientTest)
TUNESTEAD_TEST(PasteboardUnderWaylandTest)
TUNESTEAD_TEST(PasteboardUnderSwayTest)
#include "pasteboard_client_test.moc"
