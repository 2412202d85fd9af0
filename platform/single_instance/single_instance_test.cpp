#include "platform/single_instance/single_instance.h"
#include "testing/test_registry.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

using namespace tunestead;

namespace {

/// The running instance, at a socket of its own, with what later launches made it signal.
struct RunningInstance
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("s.socket"));
    SingleInstance primary { path };
    QSignalSpy urls { &primary, &SingleInstance::urlReceived };
    QSignalSpy reopens { &primary, &SingleInstance::reopenRequested };
};

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstLaunchBecomesPrimary()
    {
        QTemporaryDir dir;
        SingleInstance instance(dir.filePath(QStringLiteral("s.socket")));
        QCOMPARE(instance.claimOrForward(), SingleInstance::Role::Primary);
        QVERIFY(instance.isPrimary());
    }

    void laterLaunchForwards_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expectUrl");
        QTest::addColumn<bool>("expectReopen");
        QTest::addColumn<QString>("expectedToken");
        const QUrl widget(QStringLiteral("tunestead-beta://widget/open?trackID=E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
        QTest::newRow("widget URL") << widget << QString() << true << false << QString();
        QTest::newRow("reopen") << QUrl() << QString() << false << true << QString();
        QTest::newRow("foreign scheme dropped")
            << QUrl(QStringLiteral("file:///etc/passwd")) << QString() << false << false << QString();
        // The launch's XDG_ACTIVATION_TOKEN reaches the running instance with its request.
        QTest::newRow("reopen with a token") << QUrl() << u"sway-3f2a_9:1"_qs << false << true << u"sway-3f2a_9:1"_qs;
        QTest::newRow("widget URL with a token") << widget << u"0123abcd"_qs << true << false << u"0123abcd"_qs;
        // A token no compositor hands out is not passed on; the request still is.
        QTest::newRow("token with a space") << QUrl() << u"two words"_qs << false << true << QString();
        QTest::newRow("token with a line break") << QUrl() << u"a\nreopen"_qs << false << true << QString();
    }

    void laterLaunchForwards()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, token);
        QFETCH(bool, expectUrl);
        QFETCH(bool, expectReopen);
        QFETCH(QString, expectedToken);
        RunningInstance running;
        QCOMPARE(running.primary.claimOrForward(), SingleInstance::Role::Primary);
        const QString path = running.path;

        // The second launch blocks in its own thread, as a second process's main() would.
        auto second = QtConcurrent::run([path, url, token] {
            SingleInstance later(path);
            return later.claimOrForward(url, SingleInstance::WithoutURL::reopen, token);
        });
        QTRY_VERIFY(second.isFinished());
        QCOMPARE(second.result(), SingleInstance::Role::Forwarded);
        QTRY_COMPARE(running.urls.count() + running.reopens.count(), (expectUrl || expectReopen) ? 1 : 0);
        if (expectUrl) {
            QCOMPARE(running.urls.first().at(0).toUrl(), url);
            QCOMPARE(running.urls.first().at(1).toString(), expectedToken);
        }
        QCOMPARE(running.reopens.count(), expectReopen ? 1 : 0);
        if (expectReopen)
            QCOMPARE(running.reopens.first().at(0).toString(), expectedToken);
    }

    // What a launch of an older version sends: one line, no token.
    void anOldFormatMessageStillWorks_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("reopens");
        QTest::addColumn<int>("urls");
        QTest::newRow("reopen") << QByteArray("reopen\n") << 1 << 0;
        QTest::newRow("open") << QByteArray("open tunestead-beta://widget/open?trackID=1\n") << 0 << 1;
        QTest::newRow("hidden") << QByteArray("hidden\n") << 0 << 0;
        QTest::newRow("unknown line") << QByteArray("wave\n") << 0 << 0;
    }

    void anOldFormatMessageStillWorks()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, reopens);
        QFETCH(int, urls);
        RunningInstance running;
        QCOMPARE(running.primary.claimOrForward(), SingleInstance::Role::Primary);
        QLocalSocket older;
        older.connectToServer(running.path);
        QVERIFY(older.waitForConnected(1000));
        older.write(lines);
        QTRY_VERIFY(older.canReadLine());
        QCOMPARE(older.readLine(), QByteArray("ok\n"));
        QTRY_COMPARE(running.reopens.count() + running.urls.count(), reopens + urls);
        QCOMPARE(running.reopens.count(), reopens);
        if (reopens)
            QCOMPARE(running.reopens.first().at(0).toString(), QString());
        if (urls)
            QCOMPARE(running.urls.first().at(1).toString(), QString());
    }

    // A line over 64 KiB is acknowledged once and nothing of it is acted on, however it arrives.
    void anOverLongLineIsRefusedWhole_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("reopens");
        QTest::addColumn<int>("urls");
        const QByteArray open("open tunestead-beta://auth?state=");
        const qsizetype limit = 64 * 1024;
        QTest::newRow("address over the limit") << open + QByteArray(70000, 'a') + "&code=c\n" << 1 << 0 << 0;
        QTest::newRow("reopen after the limit") << QByteArray(limit - 1, 'A') + "reopen\n" << 1 << 0 << 0;
        QTest::newRow("a line after one over the limit") << QByteArray(70000, 'A') + "\nreopen\n" << 2 << 1 << 0;
        QTest::newRow("address at the limit") << open + QByteArray(limit - open.size(), 'a') + "\n" << 1 << 0 << 1;
        QTest::newRow("one byte over the limit") << open + QByteArray(limit + 1 - open.size(), 'a') + "\n"
                                                 << 1 << 0 << 0;
    }

    void anOverLongLineIsRefusedWhole()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, lineCount);
        QFETCH(int, reopens);
        QFETCH(int, urls);
        RunningInstance running;
        QCOMPARE(running.primary.claimOrForward(), SingleInstance::Role::Primary);
        QLocalSocket launch;
        launch.connectToServer(running.path);
        QVERIFY(launch.waitForConnected(1000));
        // The last line is acknowledged after all the others have been taken.
        launch.write(lines + "hidden\n");
        int acks = 0;
        const auto readAcks = [&launch, &acks] {
            while (launch.canReadLine()) {
                if (launch.readLine() == "ok\n")
                    ++acks;
            }
            return acks;
        };
        QTRY_VERIFY(readAcks() >= lineCount + 1);
        QCOMPARE(running.reopens.count(), reopens);
        QCOMPARE(running.urls.count(), urls);
        if (urls)
            QCOMPARE(running.urls.first().at(0).toUrl().toEncoded().size(), lines.size() - 6);
        // And no acknowledgement beyond one per line.
        launch.write("hidden\n");
        QTRY_COMPARE(readAcks(), lineCount + 2);
        QCOMPARE(launch.bytesAvailable(), 0);
    }

    // A token serves the one request that follows it, and a hidden launch's request uses none.
    void aTokenServesOneRequest()
    {
        RunningInstance running;
        QCOMPARE(running.primary.claimOrForward(), SingleInstance::Role::Primary);
        QLocalSocket launch;
        launch.connectToServer(running.path);
        QVERIFY(launch.waitForConnected(1000));
        const auto send = [&launch](const QByteArray &line) {
            launch.write(line + '\n');
            QTRY_VERIFY(launch.canReadLine());
            QCOMPARE(launch.readLine(), QByteArray("ok\n"));
        };
        send("activation-token first");
        send("reopen");
        send("reopen");
        send("activation-token second");
        send("hidden");
        send("reopen");
        QTRY_COMPARE(running.reopens.count(), 3);
        QCOMPARE(running.reopens.at(0).at(0).toString(), u"first"_qs);
        QCOMPARE(running.reopens.at(1).at(0).toString(), QString());
        QCOMPARE(running.reopens.at(2).at(0).toString(), QString());
    }

    // A running instance of an older version knows no token line: it acknowledges it and still
    // takes the request that follows, as it did from older launches.
    void anOlderRunningInstanceStillReopens()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.socket"));
        QLocalServer older;
        older.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(older.listen(path));
        QByteArrayList understood;
        // The older instance: one line per arrival of data, acknowledged, then matched exactly.
        connect(&older, &QLocalServer::newConnection, this, [&older, &understood] {
            QLocalSocket *socket = older.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, socket, [socket, &understood] {
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine(64 * 1024).trimmed();
                socket->write("ok\n");
                socket->flush();
                if (line == "reopen" || line.startsWith("open "))
                    understood << line;
            });
        });
        auto later = QtConcurrent::run([path] {
            SingleInstance launch(path);
            return launch.claimOrForward({}, SingleInstance::WithoutURL::reopen, u"token-1"_qs);
        });
        QTRY_VERIFY(later.isFinished());
        QCOMPARE(later.result(), SingleInstance::Role::Forwarded);
        QTRY_COMPARE(understood, QByteArrayList { "reopen" });
    }

    // Started again with --hidden (as the login item does): the running one opens nothing.
    void aHiddenLaterLaunchAsksForNothing()
    {
        RunningInstance running;
        QCOMPARE(running.primary.claimOrForward(), SingleInstance::Role::Primary);
        const QString path = running.path;

        const QUrl link(QStringLiteral("tunestead-beta://widget/open?trackID=E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
        auto later = QtConcurrent::run([path, link] {
            SingleInstance hidden(path);
            const SingleInstance::Role role = hidden.claimOrForward({}, SingleInstance::WithoutURL::stayHidden);
            // A link handed over after it shows when the first message has been taken.
            SingleInstance withLink(path);
            return std::pair(role, withLink.claimOrForward(link, SingleInstance::WithoutURL::stayHidden));
        });
        QTRY_VERIFY(later.isFinished());
        QCOMPARE(later.result().first, SingleInstance::Role::Forwarded);
        QCOMPARE(later.result().second, SingleInstance::Role::Forwarded);
        QTRY_COMPARE(running.urls.count(), 1);
        QCOMPARE(running.urls.first().first().toUrl(), link);
        QCOMPARE(running.reopens.count(), 0);
    }

    void staleSocketIsReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.socket"));
        {
            // A socket file whose server is gone, as a crashed instance leaves it.
            QLocalServer crashed;
            QVERIFY(crashed.listen(path));
            crashed.setSocketOptions(QLocalServer::UserAccessOption);
            crashed.close();
            QFile placeholder(path);
            if (!placeholder.exists()) {
                QVERIFY(placeholder.open(QIODevice::WriteOnly));
                placeholder.close();
            }
        }
        SingleInstance instance(path);
        QCOMPARE(instance.claimOrForward(), SingleInstance::Role::Primary);
    }
};

TUNESTEAD_TEST(SingleInstanceTest)
#include "single_instance_test.moc"
