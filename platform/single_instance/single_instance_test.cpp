#include "platform/single_instance/single_instance.h"
#include "testing/test_registry.h"

#include <QLocalServer>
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
        QTest::addColumn<bool>("expectUrl");
        QTest::addColumn<bool>("expectReopen");
        QTest::newRow("widget URL") << QUrl(QStringLiteral(
            "tunestead-beta://widget/open?trackID=E621E1F8-C36C-495A-93FC-0C247A3E6E5F")) << true << false;
        QTest::newRow("reopen") << QUrl() << false << true;
        QTest::newRow("foreign scheme dropped") << QUrl(QStringLiteral("file:///etc/passwd")) << false << false;
    }

    void laterLaunchForwards()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, expectUrl);
        QFETCH(bool, expectReopen);
        RunningInstance running;
        QCOMPARE(running.primary.claimOrForward(), SingleInstance::Role::Primary);
        const QString path = running.path;

        // The second launch blocks in its own thread, as a second process's main() would.
        auto second = QtConcurrent::run([path, url] {
            SingleInstance later(path);
            return later.claimOrForward(url);
        });
        QTRY_VERIFY(second.isFinished());
        QCOMPARE(second.result(), SingleInstance::Role::Forwarded);
        QTRY_COMPARE(running.urls.count() + running.reopens.count(), (expectUrl || expectReopen) ? 1 : 0);
        if (expectUrl)
            QCOMPARE(running.urls.first().first().toUrl(), url);
        QCOMPARE(running.reopens.count(), expectReopen ? 1 : 0);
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
