#include "platform/single_instance/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <algorithm>
#include <memory>
#include <utility>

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
// Sent before the request, in an exchange of its own: an older instance acknowledges and ignores
// it, then takes the request that follows on the same connection as before.
const QByteArray kTokenPrefix = QByteArrayLiteral("activation-token ");
constexpr qsizetype kMaxTokenBytes = 1024;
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
    // Two attempts: a primary that is starting at the same moment may win the socket between
    // our failed connect and our listen.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (forward(url, withoutURL, activationToken))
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

bool SingleInstance::forward(const QUrl &url, WithoutURL withoutURL, const QString &activationToken)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    const QByteArray withoutLink = withoutURL == WithoutURL::reopen ? kReopen : kStayHidden;
    const QByteArray message = url.isEmpty() ? withoutLink : kOpenPrefix + url.toEncoded();
    const QByteArray token = activationToken.toLatin1();
    // A hidden launch shows nothing, so its token would be of no use.
    const bool handsOverToken = message != kStayHidden && isUsableToken(token);
    const bool acknowledged
        = (!handsOverToken || sendAndAwaitAck(socket, kTokenPrefix + token)) && sendAndAwaitAck(socket, message);
    socket.disconnectFromServer();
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
