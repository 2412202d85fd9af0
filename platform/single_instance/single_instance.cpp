#include "platform/single_instance/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcSingleInstance, TUNESTEAD_BUNDLE_ID ".SingleInstance")

constexpr int kConnectTimeoutMs = 1000;
// How long a later launch waits for an instance that holds the guard but does not listen yet.
constexpr int kStartingInstanceWaitMs = 3000;
constexpr int kReplyTimeoutMs = 3000;
constexpr qint64 kMaxMessageBytes = 64 * 1024;
const QByteArray kReopen = QByteArrayLiteral("reopen");
// Acknowledged and otherwise ignored, as every line an instance does not know.
const QByteArray kStayHidden = QByteArrayLiteral("hidden");
const QByteArray kOpenPrefix = QByteArrayLiteral("open ");
// Sent before the request, in an exchange of its own: an older instance acknowledges and ignores
// it, then takes the request that follows on the same connection as before.
const QByteArray kTokenPrefix = QByteArrayLiteral("activation-token ");
constexpr qsizetype kMaxTokenBytes = 1024;
const QByteArray kAck = QByteArrayLiteral("ok\n");
const QString kScheme = QStringLiteral("tunestead-beta");
} // namespace

SingleInstance::SingleInstance(QString socketPath, QString guardPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
    , m_guardPath(std::move(guardPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_guard >= 0)
        ::close(m_guard);
}

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

/// The user's name with the number, as `ls -l` shows an owner: "alice (uid 1000)".
QString userNamed(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    const QString number = QStringLiteral("uid %1").arg(uid);
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) + u" (" + number + u')' : number;
}

/// The folder Qt falls back to without a usable $XDG_RUNTIME_DIR, as Qt names it.
QString fallbackRuntimeFolder()
{
    const passwd *entry = ::getpwuid(::geteuid());
    const QString name = entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString();
    return QDir::tempPath() + QStringLiteral("/runtime-") + name;
}

/// Why `folder` is not one only the user can reach; empty when it is.
QString foreignFolderProblem(const QString &folder)
{
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return folder + u": " + errorText(errno);
    if (!S_ISDIR(status.st_mode))
        return folder + QStringLiteral(" is not a folder");
    if (status.st_uid != ::geteuid())
        return folder
            + QStringLiteral(" belongs to another user, %1 (mode %2)")
                  .arg(userNamed(status.st_uid), QString::number(status.st_mode & 0777, 8).rightJustified(4, u'0'));
    if ((status.st_mode & 077) != 0)
        return folder + QStringLiteral(" is open to other users (mode %1)").arg(status.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return {};
}

/// Why the file at `path` is not the user's own; empty when it is, or when there is none.
QString foreignSocketProblem(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    if (status.st_uid != ::geteuid())
        return path + QStringLiteral(" belongs to another user (uid %1)").arg(status.st_uid);
    return {};
}

/// The process that holds the guard at `guardPath`, as it wrote itself there; none when the
/// guard is free (or holds no number).
std::optional<pid_t> guardHolder(const QString &guardPath)
{
    const int file = ::open(QFile::encodeName(guardPath).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    std::optional<pid_t> holder;
    if (::flock(file, LOCK_SH | LOCK_NB) == 0) {
        ::flock(file, LOCK_UN);
    } else {
        char text[32] = {};
        const ssize_t read = ::read(file, text, sizeof text - 1);
        bool ok = false;
        const qlonglong pid = QByteArray(text, read > 0 ? read : 0).trimmed().toLongLong(&ok);
        if (ok && pid > 0)
            holder = pid_t(pid);
    }
    ::close(file);
    return holder;
}

} // namespace

QString SingleInstance::runtimeFolderProblem()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Qt answers nothing when its fallback folder is another user's: that one is the cause.
    if (folder.isEmpty())
        folder = fallbackRuntimeFolder();
    const QString problem = foreignFolderProblem(folder);
    if (problem.isEmpty())
        return {};
    return problem
        + QStringLiteral(". Set XDG_RUNTIME_DIR to a folder of your own with mode 0700 (the login manager makes "
                         "/run/user/%1), or have %2 removed or given to you")
              .arg(::geteuid())
              .arg(folder);
}

QString SingleInstance::socketFileName()
{
    return QStringLiteral(TUNESTEAD_BUNDLE_ID ".%1.socket").arg(::geteuid());
}

QString SingleInstance::olderVersionSocketPath()
{
    return QDir(QDir::tempPath()).filePath(socketFileName());
}

QString SingleInstance::noSocketProblem()
{
    const QString cause = runtimeFolderProblem();
    const QString none = QStringLiteral("there is no runtime folder of this user's alone for the socket");
    return cause.isEmpty() ? none : none + u": " + cause;
}

QString SingleInstance::defaultSocketPath()
{
    // Without a usable $XDG_RUNTIME_DIR, Qt's own fallback: a folder in the temporary folder that
    // it makes 0700, and refuses when another user made it first.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
    if (const QString problem = foreignFolderProblem(folder); !problem.isEmpty()) {
        qCWarning(lcSingleInstance).noquote() << "No socket for later launches:" << problem;
        return {};
    }
    return QDir(folder).filePath(socketFileName());
}

QString SingleInstance::fallbackSocketPath()
{
    // Asked only where nobody else can have put a socket: a real folder, the user's, 0700.
    const QString folder = fallbackRuntimeFolder();
    struct stat status {};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || status.st_uid != ::geteuid() || (status.st_mode & 0777) != 0700)
        return {};
    return QDir(folder).filePath(socketFileName());
}

QString SingleInstance::unreachedInstanceAdvice()
{
    // An instance started without $XDG_RUNTIME_DIR listens in Qt's fallback folder, which is not
    // asked when it is not the user's own private one: where it listens, and the way out.
    const QString fallback = QDir(fallbackRuntimeFolder()).filePath(socketFileName());
    const QString where = fallbackSocketPath().isEmpty() && QFileInfo::exists(fallback)
        ? QStringLiteral(". It may be listening at %1, which a launch does not ask: that folder is not "
                         "the user's own private (0700) one")
              .arg(fallback)
        : QString();
    return where + QStringLiteral(". Quitting the running instance lets Tunestead start");
}

namespace {

/// A token as compositors hand them out: printable ASCII without spaces, of a sane length.
bool isUsableToken(const QByteArray &token)
{
    if (token.isEmpty() || token.size() > kMaxTokenBytes)
        return false;
    return std::all_of(token.cbegin(), token.cend(), [](char c) { return c > ' ' && c < 0x7f; });
}

/// Sends one line and waits for the running instance's acknowledgement.
bool sendAndAwaitAck(QLocalSocket &socket, const QByteArray &line)
{
    socket.write(line + '\n');
    socket.flush();
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kReplyTimeoutMs))
            break;
    }
    return socket.readLine() == kAck;
}

} // namespace

SingleInstance::Role SingleInstance::claimOrForward(
    const QUrl &url, WithoutURL withoutURL, const QString &activationToken)
{
    m_problem.clear();
    if (m_guardPath.isEmpty()) {
        // Two attempts: a primary that is starting at the same moment may win the socket between
        // our failed connect and our listen.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (forward(url, withoutURL, activationToken))
                return Role::Forwarded;
            if (listen()) {
                m_isPrimary = true;
                return Role::Primary;
            }
        }
        qCWarning(lcSingleInstance).noquote() << "could neither reach nor start the running instance:" << m_problem;
        return Role::Failed;
    }

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (forward(url, withoutURL, activationToken))
            return Role::Forwarded;
        const Guard guard = takeGuard();
        if (guard == Guard::taken) {
            m_isPrimary = true;
            // Alone on the data folder, so a socket left at the path is a dead one's. Failing
            // that, problem() says why later launches cannot reach this one.
            listen();
            return Role::Primary;
        }
        // The holder may be starting: it takes the guard before it listens.
        if (guard == Guard::unusable || waited.elapsed() >= kStartingInstanceWaitMs)
            break;
        QThread::msleep(100);
    }
    return Role::Failed;
}

SingleInstance::Guard SingleInstance::takeGuard()
{
    const QByteArray native = QFile::encodeName(m_guardPath);
    const int file = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) {
        m_problem = QStringLiteral("the lock %1 cannot be opened: %2").arg(m_guardPath, errorText(errno));
        return Guard::unusable;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(file);
        const std::optional<pid_t> holder = guardHolder(m_guardPath);
        const QString running = holder ? QStringLiteral("an instance is already running (process %1)").arg(*holder)
                                       : QStringLiteral("an instance is already running");
        // m_problem: why the launch could not be handed to it.
        m_problem = error == EWOULDBLOCK
            ? running
                + QStringLiteral(" on the data folder %1, and this launch could not be handed to it: %2")
                      .arg(QFileInfo(m_guardPath).absolutePath(), m_problem)
                + unreachedInstanceAdvice()
            : QStringLiteral("the lock %1 cannot be taken: %2").arg(m_guardPath, errorText(error));
        return error == EWOULDBLOCK ? Guard::held : Guard::unusable;
    }
    ::fchmod(file, S_IRUSR | S_IWUSR);
    const QByteArray pid = QByteArray::number(qlonglong(::getpid())) + '\n';
    if (::ftruncate(file, 0) != 0 || ::write(file, pid.constData(), size_t(pid.size())) != pid.size())
        qCWarning(lcSingleInstance) << "could not write the process into the lock" << m_guardPath;
    m_guard = file;
    m_problem.clear();
    return Guard::taken;
}

bool SingleInstance::listen()
{
    if (m_socketPath.isEmpty()) {
        m_problem = noSocketProblem();
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const QString foreign = foreignSocketProblem(m_socketPath); !foreign.isEmpty()) {
            m_problem = foreign;
            return false;
        }
        auto *server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(m_socketPath)) {
            m_server = server;
            connect(server, &QLocalServer::newConnection, this, &SingleInstance::handleConnection);
            m_problem.clear();
            return true;
        }
        m_problem = QStringLiteral("cannot listen at %1: %2").arg(m_socketPath, server->errorString());
        delete server;
        // Nobody answered, so a socket left by a crashed instance is stale.
        if (attempt == 0)
            QLocalServer::removeServer(m_socketPath);
    }
    return false;
}

void SingleInstance::refuse(const QString &problem)
{
    m_problem = problem;
    // Once per launch, however often it tries.
    if (!std::exchange(m_refusalLogged, true))
        qCWarning(lcSingleInstance).noquote() << "Handed nothing over:" << problem;
}

bool SingleInstance::forward(const QUrl &url, WithoutURL withoutURL, const QString &activationToken)
{
    if (!m_socketPath.isEmpty() && forwardTo(m_socketPath, url, withoutURL, activationToken))
        return true;
    const QString problem = m_socketPath.isEmpty() ? noSocketProblem() : m_problem;
    // An instance started without $XDG_RUNTIME_DIR listens in Qt's fallback folder, an older
    // version in the temporary folder (holding no guard): either is the running instance, and
    // this launch goes to it.
    for (const QString &other : std::as_const(m_otherSocketPaths)) {
        if (!other.isEmpty() && other != m_socketPath && forwardTo(other, url, withoutURL, activationToken))
            return true;
    }
    m_problem = problem;
    return false;
}

bool SingleInstance::forwardTo(
    const QString &path, const QUrl &url, WithoutURL withoutURL, const QString &activationToken)
{
    struct stat there {};
    if (path != m_socketPath && ::lstat(QFile::encodeName(path).constData(), &there) != 0)
        return false;
    // What another user made at the path is never spoken to.
    if (const QString foreign = foreignSocketProblem(path); !foreign.isEmpty()) {
        refuse(foreign);
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        m_problem = QStringLiteral("nothing answers at %1").arg(path);
        return false;
    }
    // The peer must be a process of this user's and, when an instance holds the guard, that one.
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        m_problem = QStringLiteral("the process at %1 cannot be known: %2").arg(path, errorText(errno));
        return false;
    }
    if (peer.uid != ::geteuid()) {
        refuse(QStringLiteral("the process at %1 belongs to another user (uid %2)").arg(path).arg(peer.uid));
        return false;
    }
    if (!m_guardPath.isEmpty()) {
        const std::optional<pid_t> holder = guardHolder(m_guardPath);
        if (holder && *holder != peer.pid) {
            refuse(QStringLiteral("the process at %1 (process %2) is not the running instance")
                       .arg(path)
                       .arg(peer.pid));
            return false;
        }
    }
    const QByteArray withoutLink = withoutURL == WithoutURL::reopen ? kReopen : kStayHidden;
    const QByteArray message = url.isEmpty() ? withoutLink : kOpenPrefix + url.toEncoded();
    const QByteArray token = activationToken.toLatin1();
    // A hidden launch shows nothing, so its token would be of no use.
    const bool handsOverToken = message != kStayHidden && isUsableToken(token);
    const bool acknowledged
        = (!handsOverToken || sendAndAwaitAck(socket, kTokenPrefix + token)) && sendAndAwaitAck(socket, message);
    socket.disconnectFromServer();
    m_problem = acknowledged ? QString() : QStringLiteral("it did not answer at %1").arg(path);
    return acknowledged;
}

void SingleInstance::handleConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The token a launch sent on this connection, for its request that follows.
        auto token = std::make_shared<QString>();
        // Set while the rest of a line over the limit is still coming: all of it is dropped.
        auto overLong = std::make_shared<bool>(false);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, token, overLong] {
            while (socket->bytesAvailable() > 0) {
                const QByteArray buffered = socket->peek(std::min(socket->bytesAvailable(), kMaxMessageBytes + 1));
                const qsizetype newline = buffered.indexOf('\n');
                if (newline < 0) {
                    if (buffered.size() <= kMaxMessageBytes && !*overLong)
                        return;
                    socket->skip(buffered.size());
                    *overLong = true;
                    continue;
                }
                socket->skip(newline + 1);
                // One acknowledgement per line sent, so the launch that sent it is done.
                socket->write(kAck);
                socket->flush();
                if (std::exchange(*overLong, false)) {
                    token->clear();
                    qCWarning(lcSingleInstance) << "refused a message longer than" << kMaxMessageBytes << "bytes";
                    continue;
                }
                handleLine(buffered.first(newline).trimmed(), *token);
            }
        });
    }
}

void SingleInstance::handleLine(const QByteArray &line, QString &token)
{
    if (line.startsWith(kTokenPrefix)) {
        const QByteArray received = line.mid(kTokenPrefix.size());
        token = isUsableToken(received) ? QString::fromLatin1(received) : QString();
        return;
    }
    // A token serves the one request after it.
    const QString activationToken = std::exchange(token, QString());
    if (line == kReopen) {
        Q_EMIT reopenRequested(activationToken);
    } else if (line.startsWith(kOpenPrefix)) {
        const QUrl url = QUrl::fromEncoded(line.mid(kOpenPrefix.size()), QUrl::StrictMode);
        // Only our own scheme is routed; anything else a local process sends is dropped.
        if (url.isValid() && url.scheme() == kScheme)
            Q_EMIT urlReceived(url, activationToken);
        else
            qCWarning(lcSingleInstance) << "ignored a forwarded URL that is not ours";
    }
}

} // namespace tunestead

#include "moc_single_instance.cpp"
