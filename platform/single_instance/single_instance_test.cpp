#include "platform/single_instance/single_instance.h"
#include "testing/test_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tunestead;

namespace {

constexpr uid_t kNobody = 65534;

/// Sets an environment variable for one test, and puts the old value back.
struct EnvironmentVariable
{
    EnvironmentVariable(const char *variable, const QByteArray &value, bool set = true)
        : name(variable)
        , wasSet(qEnvironmentVariableIsSet(variable))
        , old(qgetenv(variable))
    {
        if (set)
            qputenv(variable, value);
        else
            qunsetenv(variable);
    }
    ~EnvironmentVariable()
    {
        if (wasSet)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    const char *name;
    bool wasSet;
    QByteArray old;
};

/// A shared temporary folder as /tmp is: anyone may make a name in it first.
struct SharedTemporaryFolder
{
    SharedTemporaryFolder() { ::chmod(QFile::encodeName(dir.path()).constData(), 01777); }
    QTemporaryDir dir;
    EnvironmentVariable tmpdir { "TMPDIR", QFile::encodeName(dir.path()) };
};

struct stat statusOf(const QString &path)
{
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

/// A listener of the program's protocol that acknowledges every line, as a running instance
/// would, and keeps what it was sent.
struct AcknowledgingListener
{
    explicit AcknowledgingListener(const QString &path)
    {
        listening = server.listen(path);
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                    while (socket->canReadLine()) {
                        received << socket->readLine().trimmed();
                        socket->write("ok\n");
                        socket->flush();
                    }
                });
            }
        });
    }
    QLocalServer server;
    bool listening = false;
    QByteArrayList received;
};

/// A process forked from the test that runs `body` (system calls only) and ends.
struct ForkedProcess
{
    template<typename Body>
    explicit ForkedProcess(Body body)
    {
        pid = ::fork();
        if (pid == 0)
            ::_exit(body());
    }
    ~ForkedProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

/// Holds the lock at `guardPath` with its own process number in it, as a running instance
/// does, until it is told to end on `quit`.
int holdGuard(const QByteArray &guardPath, int quit, int ready)
{
    const int file = ::open(guardPath.constData(), O_RDWR | O_CREAT, 0600);
    if (file < 0 || ::flock(file, LOCK_EX) != 0)
        return 1;
    // No allocation after a fork of a process with threads.
    char pid[32];
    const int length = std::snprintf(pid, sizeof pid, "%lld\n", static_cast<long long>(::getpid()));
    if (::ftruncate(file, 0) != 0 || ::write(file, pid, size_t(length)) != length)
        return 1;
    if (::write(ready, "r", 1) != 1)
        return 1;
    char byte = 0;
    return ::read(quit, &byte, 1) < 0 ? 1 : 0;
}

} // namespace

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
        // What follows the first limit's worth of a line is still that line: a request there is
        // not acted on.
        QTest::newRow("reopen past the limit") << QByteArray(limit + 1, 'A') + "reopen\n" << 1 << 0 << 0;
        QTest::newRow("address past the limit")
            << QByteArray(limit + 1, 'A') + "open tunestead-beta://widget/open?trackID=1\n" << 1 << 0 << 0;
        QTest::newRow("token past the limit")
            << QByteArray(limit + 1, 'A') + "activation-token stolen\nreopen\n" << 2 << 1 << 0;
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
        // Nor is a token in such a line taken for the request after it.
        if (reopens)
            QCOMPARE(running.reopens.first().at(0).toString(), QString());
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

    // Without a usable $XDG_RUNTIME_DIR the socket is in a folder of the user's alone, never
    // under a name anyone can make first in the shared temporary folder.
    void theSocketIsInAFolderOfTheUsersAlone_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("runtime");
        QTest::newRow("unset") << false << QString();
        QTest::newRow("a missing folder") << true << u"/nonexistent/run/user/1000"_qs;
        QTest::newRow("a folder open to others") << true << u"open"_qs;
        QTest::newRow("a folder of another user") << true << u"foreign"_qs;
    }

    void theSocketIsInAFolderOfTheUsersAlone()
    {
        QFETCH(bool, set);
        QFETCH(QString, runtime);
        SharedTemporaryFolder shared;
        QTemporaryDir elsewhere;
        if (runtime == u"open") {
            runtime = elsewhere.path();
            QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0755) == 0);
        } else if (runtime == u"foreign") {
            if (::geteuid() != 0)
                QSKIP("Giving a folder to another user needs root");
            runtime = elsewhere.path();
            QVERIFY(::chown(QFile::encodeName(runtime).constData(), kNobody, kNobody) == 0);
        }
        EnvironmentVariable xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime), set);

        const QString path = SingleInstance::defaultSocketPath();
        QVERIFY(!path.isEmpty());
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY2(folder != shared.dir.path(), qPrintable(path));
        const struct stat status = statusOf(folder);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_uid, ::geteuid());
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
        // The first launch listens there, and the socket is the user's alone.
        SingleInstance first(path);
        QCOMPARE(first.claimOrForward(), SingleInstance::Role::Primary);
        QCOMPARE(statusOf(path).st_uid, ::geteuid());
        QCOMPARE(statusOf(path).st_mode & 077, mode_t(0));
    }

    // Another user who made the fallback folder first gets no socket in it: the program makes
    // none there, so nothing is handed over there and it still runs.
    void aRuntimeFolderAnotherUserMadeIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("Giving a folder to another user needs root");
        SharedTemporaryFolder shared;
        EnvironmentVariable xdg("XDG_RUNTIME_DIR", {}, false);
        // Qt's fallback folder, which the other user made first.
        const QString fallback = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QVERIFY(fallback.startsWith(shared.dir.path()));
        QVERIFY(::rmdir(QFile::encodeName(fallback).constData()) == 0);
        QVERIFY(::mkdir(QFile::encodeName(fallback).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0777) == 0);
        QVERIFY(::chown(QFile::encodeName(fallback).constData(), kNobody, kNobody) == 0);

        const QString path = SingleInstance::defaultSocketPath();
        QVERIFY2(path.isEmpty() || !path.startsWith(shared.dir.path()), qPrintable(path));

        // With the guard the launch still runs, and says why later ones cannot reach it: the
        // folder, its owner and mode, and what to do.
        QTemporaryDir data;
        SingleInstance launch(path, data.filePath(u"instance.lock"_qs));
        QCOMPARE(launch.claimOrForward(), SingleInstance::Role::Primary);
        QVERIFY(!launch.isListening());
        const QString problem = launch.problem();
        QVERIFY2(problem.contains(fallback) && problem.contains(u"nobody"_qs) && problem.contains(u"0777"_qs)
                && problem.contains(u"XDG_RUNTIME_DIR"_qs),
            qPrintable(problem));
    }

    // An instance started without $XDG_RUNTIME_DIR listens in Qt's fallback folder: a launch that
    // has the variable finds it there, when that folder is the user's own, 0700 and no link;
    // elsewhere it asks nothing and says nothing answers.
    void aLaunchWithARuntimeFolderReachesAnInstanceInTheFallbackOne_data()
    {
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<bool>("reached");
        QTest::newRow("the user's own folder") << u"own"_qs << true;
        QTest::newRow("a link to a folder of the user's") << u"link"_qs << false;
        QTest::newRow("a folder open to others") << u"open"_qs << false;
    }
    void aLaunchWithARuntimeFolderReachesAnInstanceInTheFallbackOne()
    {
        QFETCH(QString, fallback);
        QFETCH(bool, reached);
        SharedTemporaryFolder shared;
        QTemporaryDir data;
        const QString guard = data.filePath(u"instance.lock"_qs);
        QString folder;
        {
            EnvironmentVariable unset("XDG_RUNTIME_DIR", {}, false);
            folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        }
        QVERIFY(folder.startsWith(shared.dir.path()));
        QString listening = folder;
        if (fallback == u"link") {
            listening = shared.dir.filePath(u"elsewhere"_qs);
            QVERIFY(::mkdir(QFile::encodeName(listening).constData(), 0700) == 0);
            QVERIFY(::rmdir(QFile::encodeName(folder).constData()) == 0);
            QVERIFY(::symlink(QFile::encodeName(listening).constData(), QFile::encodeName(folder).constData()) == 0);
        } else if (fallback == u"open") {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        }
        const QString path
            = QDir(listening).filePath(QFileInfo(SingleInstance::olderVersionSocketPath()).fileName());
        SingleInstance running(path, guard);
        QCOMPARE(running.claimOrForward(), SingleInstance::Role::Primary);
        QVERIFY(running.isListening());
        QSignalSpy reopens(&running, &SingleInstance::reopenRequested);

        QTemporaryDir runtime;
        EnvironmentVariable xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QCOMPARE(SingleInstance::fallbackSocketPath().isEmpty(), !reached);
        // The launch blocks in its own thread, as a later process's main() would.
        auto launch = QtConcurrent::run([guard] {
            SingleInstance later(SingleInstance::defaultSocketPath(), guard);
            later.alsoAskAt(SingleInstance::fallbackSocketPath());
            const SingleInstance::Role role = later.claimOrForward();
            return std::pair(role, later.problem());
        });
        QTRY_VERIFY_WITH_TIMEOUT(launch.isFinished(), 10000);
        const auto [role, problem] = launch.result();
        QCOMPARE(role, reached ? SingleInstance::Role::Forwarded : SingleInstance::Role::Failed);
        if (reached) {
            QTRY_COMPARE(reopens.count(), 1);
        } else {
            // It says where the running one listens, and the way out.
            const QString socket = QDir(folder).filePath(QFileInfo(path).fileName());
            QVERIFY2(problem.contains(u"already running"_qs) && problem.contains(socket)
                    && problem.contains(u"Quitting the running instance"_qs),
                qPrintable(problem));
            QCOMPARE(reopens.count(), 0);
        }
    }

    // An older version that runs without $XDG_RUNTIME_DIR listens in the temporary folder and
    // holds no guard: a launch hands itself over to it instead of running beside it on the one
    // database; one of another user there is never spoken to.
    void anOlderVersionAtItsSocketIsHandedTheLaunch()
    {
        QTemporaryDir runtime;
        QTemporaryDir temporary;
        QTemporaryDir data;
        const QString older = temporary.filePath(u"org.tunestead.Tunestead.0.socket"_qs);
        AcknowledgingListener olderVersion(older);
        QVERIFY(olderVersion.listening);
        const QUrl link(u"tunestead-beta://widget/open?trackID=1"_qs);
        const QString socket = runtime.filePath(u"s.socket"_qs);
        const QString guard = data.filePath(u"instance.lock"_qs);
        // The launch blocks in its own thread, as a later process's main() would.
        auto launch = QtConcurrent::run([socket, guard, older, link] {
            SingleInstance later(socket, guard);
            later.alsoAskAt(older);
            return later.claimOrForward(link);
        });
        QTRY_VERIFY(launch.isFinished());
        QCOMPARE(launch.result(), SingleInstance::Role::Forwarded);
        QTRY_VERIFY(olderVersion.received.contains("open " + link.toEncoded()));
        // It took no guard: the older one is the running instance.
        SingleInstance another(runtime.filePath(u"t.socket"_qs), data.filePath(u"instance.lock"_qs));
        QCOMPARE(another.claimOrForward(), SingleInstance::Role::Primary);
    }

    void anOlderSocketOfAnotherUserIsNotSpokenTo()
    {
        if (::geteuid() != 0)
            QSKIP("Giving a socket to another user needs root");
        QTemporaryDir runtime;
        QTemporaryDir temporary;
        QTemporaryDir data;
        const QString older = temporary.filePath(u"org.tunestead.Tunestead.0.socket"_qs);
        AcknowledgingListener foreign(older);
        QVERIFY(foreign.listening);
        QVERIFY(::chown(QFile::encodeName(older).constData(), kNobody, kNobody) == 0);
        SingleInstance launch(runtime.filePath(u"s.socket"_qs), data.filePath(u"instance.lock"_qs));
        launch.alsoAskAt(older);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Handed nothing over: .* belongs to another user"_qs));
        QCOMPARE(launch.claimOrForward(), SingleInstance::Role::Primary);
        QVERIFY(foreign.received.isEmpty());
    }

    // A socket another user owns is never spoken to: not the link, not a reopen.
    void aSocketAnotherUserOwnsIsNotSpokenTo()
    {
        if (::geteuid() != 0)
            QSKIP("Giving a socket to another user needs root");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"s.socket"_qs);
        AcknowledgingListener listener(path);
        QVERIFY(listener.listening);
        QVERIFY(::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);
        const QUrl link(u"tunestead-beta://oauth/spotify?code=secret&state=s"_qs);

        auto later = QtConcurrent::run([path, data = dir.filePath(u"instance.lock"_qs), link] {
            SingleInstance launch(path, data);
            const SingleInstance::Role role = launch.claimOrForward(link);
            return std::pair(role, launch.problem());
        });
        QTRY_VERIFY(later.isFinished());
        QCOMPARE(later.result().first, SingleInstance::Role::Primary);
        QVERIFY2(later.result().second.contains(u"another user"), qPrintable(later.result().second));
        QCOMPARE(listener.received, QByteArrayList());
    }

    // A process of another user listening on the path (the file made to look the user's) is
    // handed nothing: its credentials are read before anything is sent.
    void aProcessOfAnotherUserIsHandedNothing()
    {
        if (::geteuid() != 0)
            QSKIP("A process of another user needs root");
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        const QByteArray path = QFile::encodeName(dir.filePath(u"s.socket"_qs));
        int pipes[2];
        QVERIFY(::pipe(pipes) == 0);
        ForkedProcess other([path, received = pipes[1]] {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                return 1;
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            if (::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(server, 4) != 0)
                return 1;
            if (::write(received, "L", 1) != 1)
                return 1;
            for (;;) {
                const int client = ::accept(server, nullptr, nullptr);
                char buffer[4096];
                ssize_t read = 0;
                while ((read = ::read(client, buffer, sizeof buffer)) > 0) {
                    if (::write(received, buffer, size_t(read)) != read || ::write(client, "ok\n", 3) != 3)
                        break;
                }
                ::close(client);
            }
        });
        ::close(pipes[1]);
        char listening = 0;
        QCOMPARE(::read(pipes[0], &listening, 1), ssize_t(1));
        // The file is the user's: only the peer's credentials tell.
        QVERIFY(::lchown(path.constData(), ::geteuid(), ::getegid()) == 0);

        const QUrl link(u"tunestead-beta://oauth/spotify?code=secret&state=s"_qs);
        SingleInstance launch(QFile::decodeName(path), dir.filePath(u"instance.lock"_qs));
        QCOMPARE(launch.claimOrForward(link), SingleInstance::Role::Primary);
        QVERIFY(launch.isListening());
        // What the other process was sent.
        ::fcntl(pipes[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        const ssize_t read = ::read(pipes[0], buffer, sizeof buffer);
        ::close(pipes[0]);
        QCOMPARE(QByteArray(buffer, std::max<ssize_t>(read, 0)), QByteArray());
    }

    // A process of the user's that listens on the path but is not the instance holding the
    // guard is handed nothing; the launch says the instance is there and why it was not reached.
    void aListenerThatIsNotTheRunningInstanceIsHandedNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"s.socket"_qs);
        const QString guard = dir.filePath(u"instance.lock"_qs);
        AcknowledgingListener listener(path);
        QVERIFY(listener.listening);
        int quit[2];
        int ready[2];
        QVERIFY(::pipe(quit) == 0 && ::pipe(ready) == 0);
        ForkedProcess running([guard = QFile::encodeName(guard), quit, ready] {
            return holdGuard(guard, quit[0], ready[1]);
        });
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));

        auto later = QtConcurrent::run([path, guard] {
            SingleInstance launch(path, guard);
            const SingleInstance::Role role = launch.claimOrForward(QUrl(u"tunestead-beta://widget/open?trackID=1"_qs));
            return std::pair(role, launch.problem());
        });
        QTRY_VERIFY_WITH_TIMEOUT(later.isFinished(), 20000);
        QCOMPARE(later.result().first, SingleInstance::Role::Failed);
        const QString problem = later.result().second;
        QVERIFY2(problem.contains(u"already running (process %1)"_qs.arg(running.pid)), qPrintable(problem));
        QCOMPARE(listener.received, QByteArrayList());
        for (int end : { quit[0], quit[1], ready[0], ready[1] })
            ::close(end);
    }

    // Two instances never run on one data folder: a launch that cannot reach the running one
    // (its socket gone, dead or elsewhere) says why and does not start; once that one ends, or
    // when it crashed, a launch starts.
    void aSecondInstanceOnOneDataFolderIsRefused_data()
    {
        QTest::addColumn<bool>("socketOfItsOwn");
        QTest::newRow("no socket") << false;
        QTest::newRow("a socket of its own") << true;
    }

    void aSecondInstanceOnOneDataFolderIsRefused()
    {
        QFETCH(bool, socketOfItsOwn);
        QTemporaryDir dir;
        const QString guard = dir.filePath(u"instance.lock"_qs);
        {
            SingleInstance first(dir.filePath(u"first.socket"_qs), guard);
            QCOMPARE(first.claimOrForward(), SingleInstance::Role::Primary);
            const QString secondSocket = socketOfItsOwn ? dir.filePath(u"second.socket"_qs) : QString();
            auto second = QtConcurrent::run([secondSocket, guard] {
                SingleInstance launch(secondSocket, guard);
                const SingleInstance::Role role = launch.claimOrForward();
                return std::pair(role, launch.problem());
            });
            QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 20000);
            QCOMPARE(second.result().first, SingleInstance::Role::Failed);
            QVERIFY2(second.result().second.contains(u"already running (process %1)"_qs.arg(::getpid())),
                qPrintable(second.result().second));
        }
        // The first one ended.
        SingleInstance next(dir.filePath(u"second.socket"_qs), guard);
        QCOMPARE(next.claimOrForward(), SingleInstance::Role::Primary);
        QVERIFY(next.isListening());
    }

    void aGuardLeftByACrashedInstanceIsTaken()
    {
        QTemporaryDir dir;
        const QString guard = dir.filePath(u"instance.lock"_qs);
        QFile left(guard);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write("1\n");
        left.close();
        // And its dead socket, left behind.
        const QString path = dir.filePath(u"s.socket"_qs);
        QFile dead(path);
        QVERIFY(dead.open(QIODevice::WriteOnly));
        dead.close();
        SingleInstance launch(path, guard);
        QCOMPARE(launch.claimOrForward(), SingleInstance::Role::Primary);
        QVERIFY(launch.isListening());
        QCOMPARE(statusOf(guard).st_mode & 0777, mode_t(0600));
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
