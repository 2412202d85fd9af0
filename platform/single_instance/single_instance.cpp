#include "platform/single_instance/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <unistd.h>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcSingleInstance, TUNESTEAD_BUNDLE_ID ".SingleInstance")

constexpr int kConnectTimeoutMs = 1000;
constexpr int kReplyTimeoutMs = 3000;
constexpr qint64 kMaxMessageBytes = 64 * 1024;
const QByteArray kReopen = QByteArrayLiteral("reopen");
// Acknowledged and otherwise ignored, as every line an instance does not know.
const QByteArray kStayHidden = QByteArrayLiteral("hidden");
const QByteArray kOpenPrefix = QByteArrayLiteral("open ");
const QByteArray kAck = QByteArrayLiteral("ok\n");
const QString kScheme = QStringLiteral("tunestead-beta");
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral(TUNESTEAD_BUNDLE_ID ".%1.socket").arg(getuid()));
}

SingleInstance::Role SingleInstance::claimOrForward(const QUrl &url, WithoutURL withoutURL)
{
    // Two attempts: a primary that is starting at the same moment may win the socket between
    // our failed connect and our listen.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (forward(url, withoutURL))
            return Role::Forwarded;

        auto *server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(m_socketPath)) {
            m_server = server;
            connect(server, &QLocalServer::newConnection, this, &SingleInstance::handleConnection);
            return Role::Primary;
        }
        delete server;
        // Nobody answered, so a socket left by a crashed instance is stale.
        if (attempt == 0)
            QLocalServer::removeServer(m_socketPath);
    }
    qCWarning(lcSingleInstance) << "could neither reach nor start the running instance at" << m_socketPath;
    return Role::Failed;
}

bool SingleInstance::forward(const QUrl &url, WithoutURL withoutURL)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    const QByteArray withoutLink = withoutURL == WithoutURL::reopen ? kReopen : kStayHidden;
    const QByteArray message = url.isEmpty() ? withoutLink : kOpenPrefix + url.toEncoded();
    socket.write(message + '\n');
    socket.flush();
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kReplyTimeoutMs))
            break;
    }
    const bool acknowledged = socket.readLine() == kAck;
    socket.disconnectFromServer();
    return acknowledged;
}

void SingleInstance::handleConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessageBytes)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessageBytes).trimmed();
            socket->write(kAck);
            socket->flush();
            if (line == kReopen) {
                Q_EMIT reopenRequested();
            } else if (line.startsWith(kOpenPrefix)) {
                const QUrl url = QUrl::fromEncoded(line.mid(kOpenPrefix.size()), QUrl::StrictMode);
                // Only our own scheme is routed; anything else a local process sends is dropped.
                if (url.isValid() && url.scheme() == kScheme)
                    Q_EMIT urlReceived(url);
                else
                    qCWarning(lcSingleInstance) << "ignored a forwarded URL that is not ours";
            }
        });
    }
}

} // namespace tunestead

#include "moc_single_instance.cpp"
