/*
 * Runs the notification center against a fake server on the session bus and compares what the
 * server recorded with what the center emitted. Each test starts its own server before it makes
 * the center, so no numbers or entries carry over. Requests are run to their end with
 * waitForTask(), after which the recorded notification can be checked directly. Clicks and closes
 * come back over the bus later, so signal spies wait for them.
 */
#include "platform/notifications/fake_notification_server.h"
#include "platform/notifications/freedesktop_notification_center.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;

namespace {

// The icon is empty; the name and the desktop entry are compared with what the server received.
FreedesktopNotificationCenter::Options options()
{
    return { QStringLiteral("Tunestead"), QStringLiteral("org.tunestead.Tunestead"), QString() };
}

} // namespace

class FreedesktopNotificationCenterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Without a session bus the test is skipped and does not count as a failure.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a D-Bus session bus (run the tests under dbus-run-session)");
    }

    void aNotificationReachesTheServerWithItsPictureAndSound()
    {
        FakeNotificationServer server;
        QVERIFY(server.start());
        FreedesktopNotificationCenter center(options());
        QTemporaryDir folder;
        // A real file with known bytes, because the picture's contents are compared below as well
        // as its path.
        const QString image = folder.filePath(QStringLiteral("cover.png"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("picture bytes");
        // Closing flushes the buffered bytes, so the file is complete before the request names it.
        file.close();

        // The final true is opensOnClick, which puts the default action into the list checked
        // below.
        waitForTask(center.add(
            { QStringLiteral("T-1"), QStringLiteral("Harder"), QStringLiteral("Daft Punk · 2001"), image, {}, true }));

        QCOMPARE(server.received.size(), 1);
        const auto &shown = server.received.at(0);
        QCOMPARE(shown.appName, QStringLiteral("Tunestead"));
        QCOMPARE(shown.summary, QStringLiteral("Harder"));
        QCOMPARE(shown.body, QStringLiteral("Daft Punk · 2001"));
        QCOMPARE(shown.image, QByteArray("picture bytes"));
        // The center sends the URL fully encoded and toString() here does not encode fully, so
        // this relies on a temporary path that reads the same in both forms.
        QCOMPARE(shown.hints.value(QStringLiteral("image-path")).toString(), QUrl::fromLocalFile(image).toString());
        QCOMPARE(shown.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
        QCOMPARE(shown.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.tunestead.Tunestead"));
        // Actions travel as a flat list of pairs, a key followed by its label.
        QCOMPARE(shown.actions, (QStringList { QStringLiteral("default"), QStringLiteral("Open") }));
        QCOMPARE(center.serverID(QStringLiteral("T-1")), std::optional<quint32>(shown.id));
    }

    void aNotificationWhoseClickDoesNothingOffersNoAction()
    {
        FakeNotificationServer server;
        QVERIFY(server.start());
        FreedesktopNotificationCenter center(options());
        // opensOnClick is left out and keeps its default of false.
        waitForTask(center.add({ QStringLiteral("T-1"), QStringLiteral("File Export Failed"),
            QStringLiteral("Select a folder to enable file exports"), {}, {} }));
        QCOMPARE(server.received.at(0).actions, QStringList());
    }

    void theSameIdentifierReplacesItsNotification()
    {
        FakeNotificationServer server;
        QVERIFY(server.start());
        FreedesktopNotificationCenter center(options());
        waitForTask(center.add({ QStringLiteral("T-1"), QStringLiteral("First"), QString(), {}, {} }));
        // The request in between makes T-2 the latest notification, so the last check fails if the
        // center replaces the latest one instead of looking up T-1.
        waitForTask(center.add({ QStringLiteral("T-2"), QStringLiteral("Other"), QString(), {}, {} }));
        waitForTask(center.add({ QStringLiteral("T-1"), QStringLiteral("Again"), QString(), {}, {} }));
        QCOMPARE(server.received.at(0).replacesID, 0u);
        QCOMPARE(server.received.at(1).replacesID, 0u);
        QCOMPARE(server.received.at(2).replacesID, server.received.at(0).id);
    }

    void bodiesAreEscapedForServersThatReadMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        const QStringList plain { QStringLiteral("actions"), QStringLiteral("body") };
        // Both rows send the same body. Without "body-markup" it must arrive unchanged, since a
        // plain text server would show the escapes literally; with it, the ampersand and the angle
        // brackets must arrive escaped.
        QTest::newRow("plain text server") << plain << QStringLiteral("Simon & <b>Garfunkel</b>");
        QTest::newRow("markup server") << (plain + QStringList { QStringLiteral("body-markup") })
                                       << QStringLiteral("Simon &amp; &lt;b&gt;Garfunkel&lt;/b&gt;");
    }
    void bodiesAreEscapedForServersThatReadMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        FakeNotificationServer server(capabilities);
        QVERIFY(server.start());
        FreedesktopNotificationCenter center(options());
        waitForTask(center.add({ QStringLiteral("T-1"), QStringLiteral("Title"), QStringLiteral("Simon & <b>Garfunkel</b>"), {}, {} }));
        QCOMPARE(server.received.at(0).body, body);
    }

    void clicksAndClosesComeBackByIdentifier()
    {
        FakeNotificationServer server;
        QVERIFY(server.start());
        FreedesktopNotificationCenter center(options());
        // The spies have to exist before the server sends anything, as they record nothing from
        // earlier.
        QSignalSpy clicked(&center, &UserNotificationCenter::defaultActionInvoked);
        QSignalSpy other(&center, &UserNotificationCenter::actionInvoked);
        QSignalSpy removed(&center, &UserNotificationCenter::notificationRemoved);
        // User info is not part of the Notify call, so getting it back with the click shows that
        // the center kept it.
        const QVariantMap userInfo { { QStringLiteral("url"), QStringLiteral("https://example.org") } };
        waitForTask(center.add({ QStringLiteral("T-1"), QStringLiteral("Title"), QString(), {}, userInfo }));
        const uint id = server.received.at(0).id;

        server.click(id);
        QVERIFY(clicked.wait(5000));
        QCOMPARE(clicked.at(0).at(0).toString(), QStringLiteral("T-1"));
        QCOMPARE(clicked.at(0).at(1).toMap(), userInfo);

        // A key other than "default" must come out through actionInvoked() and leave the count of
        // default clicks at one.
        server.click(id, QStringLiteral("snooze"));
        QVERIFY(other.wait(5000));
        QCOMPARE(other.at(0).at(1).toString(), QStringLiteral("snooze"));

        // A click on a number the center does not know. It is sent before the close, so it has
        // been delivered by the time the removal arrives, and the count of one below shows it was
        // ignored.
        server.click(id + 100);
        server.close(id);
        QVERIFY(removed.wait(5000));
        QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("T-1"));
        QCOMPARE(clicked.size(), 1);
        // The close must also drop the link from the identifier, or the next T-1 would try to
        // replace a notification that is gone.
        QVERIFY(!center.serverID(QStringLiteral("T-1")));
    }

    void aRefusedRequestFails()
    {
        FakeNotificationServer server;
        QVERIFY(server.start());
        server.failNext = true;
        FreedesktopNotificationCenter center(options());
        // The server's error reply becomes an exception in the coroutine, and waitForTask() has to
        // pass it on.
        QVERIFY_THROWS_EXCEPTION(UserNotificationError,
            waitForTask(center.add({ QStringLiteral("T-1"), QStringLiteral("Title"), QString(), {}, {} })));
        QVERIFY(server.received.isEmpty());
    }
};

TUNESTEAD_TEST(FreedesktopNotificationCenterTest)
#include "freedesktop_notification_center_test.moc"
#include "moc_fake_notification_server.cpp"
