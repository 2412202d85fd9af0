/*
 * Plays an HTTP server on the loopback address, with answers scripted per route and complete
 * requests recorded. A Connection collects bytes until a whole request is there, gets its answer
 * from answerFor() and writes it through startAnswer(), pump() and, for generated bodies,
 * streamMore(). finishAnswer() then closes the connection or returns to the buffer for the next
 * request. Holds stop the output at chosen byte positions until release() is called. Everything is
 * driven by socket signals and timers, so the owning thread's event loop must run.
 */
#include "testing/fake_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tunestead::testing {

namespace {

// HTTP header names ignore case: "content-length" and "Content-Length" are one header.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first of several equal names wins. An absent header gives an empty value; hasHeaderIn()
// tells it from one sent empty.
QByteArray headerIn(const FakeHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

bool hasHeaderIn(const FakeHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return true;
    }
    return false;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // Keeps the status line in three parts for unlisted codes: 418 gives "HTTP/1.1 418
        // Status".
        return "Status";
    }
}

// For 1xx, 204 and 304 a client takes the answer as ended at the blank line, so body bytes would
// be read as the start of the next answer.
bool allowsBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}

} // namespace

QByteArray RecordedRequest::path() const
{
    // Only the first '?' splits the target: "/a?b=1?2" has the path "/a" and the query "b=1?2".
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray RecordedRequest::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

QUrlQuery RecordedRequest::queryItems() const
{
    return QUrlQuery(QString::fromLatin1(query()));
}

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    return headerIn(headers, name);
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    return hasHeaderIn(headers, name);
}

FakeAnswer FakeAnswer::withStatus(int status, QByteArray body, QByteArray contentType)
{
    FakeAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    // An empty content type leaves the header out altogether, as for noContent() and redirect().
    if (!contentType.isEmpty())
        answer.headers.append({ QByteArrayLiteral("Content-Type"), contentType });
    return answer;
}

FakeAnswer FakeAnswer::json(QByteArray body, int status)
{
    return withStatus(status, std::move(body), QByteArrayLiteral("application/json"));
}

FakeAnswer FakeAnswer::text(QByteArray body, int status)
{
    return withStatus(status, std::move(body), QByteArrayLiteral("text/plain; charset=utf-8"));
}

FakeAnswer FakeAnswer::noContent()
{
    return withStatus(204);
}

FakeAnswer FakeAnswer::redirect(int status, const QUrl &location)
{
    FakeAnswer answer = withStatus(status);
    answer.headers.append({ QByteArrayLiteral("Location"), location.toEncoded() });
    return answer;
}

// Not even the status line leaves before release(); after it the answer arrives whole.
FakeAnswer FakeAnswer::stalled()
{
    FakeAnswer answer = json(QByteArrayLiteral("{\"late\": true}"));
    answer.held = true;
    return answer;
}

FakeAnswer FakeAnswer::dropped()
{
    FakeAnswer answer;
    answer.drop = Drop::beforeAnswer;
    return answer;
}

// The head still announces the full length: of a 10-byte body, 5 bytes are sent before the
// connection closes.
FakeAnswer FakeAnswer::droppedMidAnswer(QByteArray body)
{
    FakeAnswer answer = json(std::move(body));
    answer.drop = Drop::midAnswer;
    return answer;
}

// The body is never stored but made while sending. Without an announced length, the closing of the
// connection marks its end.
FakeAnswer FakeAnswer::streamed(qint64 bodyBytes, bool announcesLength)
{
    FakeAnswer answer = withStatus(200, {}, QByteArrayLiteral("application/json"));
    answer.streamedBodyBytes = bodyBytes;
    answer.announcesLength = announcesLength;
    return answer;
}

FakeAnswer &FakeAnswer::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append({ name, value });
    return *this;
}

FakeRoute &FakeRoute::answer(FakeAnswer answer)
{
    m_queue.push_back(std::move(answer));
    return *this;
}

FakeRoute &FakeRoute::answerByDefault(FakeAnswer answer)
{
    m_default = std::move(answer);
    return *this;
}

FakeRoute &FakeRoute::handle(FakeHandler handler)
{
    m_handler = std::move(handler);
    return *this;
}

// Queued answers go first, each used once, then the handler, then the default. With one queued
// answer and a default, the second request gets the default. A request counts as a hit even when
// nothing is left to answer it.
std::optional<FakeAnswer> FakeRoute::next(const RecordedRequest &request)
{
    ++m_hits;
    if (!m_queue.empty()) {
        FakeAnswer answer = std::move(m_queue.front());
        m_queue.pop_front();
        return answer;
    }
    if (m_handler)
        return m_handler(request);
    return m_default;
}

/// One client connection: reads requests one at a time and writes their answers.
class FakeHttpServer::Connection : public QObject
{
public:
    Connection(FakeHttpServer *server, QTcpSocket *socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        // The socket arrives as a child of the QTcpServer; taking it over makes it go away with
        // this connection.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            // A request may come in pieces, or several in one read, so processBuffer() decides
            // what is complete.
            m_buffer += m_socket->readAll();
            processBuffer();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            // Off the list first, so that release() and heldCount() no longer meet it. The
            // deletion waits for the event loop because the socket emitting this signal is a child
            // of this object.
            m_server->m_connections.removeAll(this);
            deleteLater();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            // Bytes sent ahead of a hold also raise this signal; the second condition keeps the
            // stream from starting past the hold.
            if (m_streamLeft > 0 && m_holds.empty())
                streamMore();
        });
    }

    void abort() { m_socket->abort(); }

    bool isHolding() const { return m_holding; }

    // Lifts one hold only: an answer that is both held and has holdAfterBodyBytes needs two calls.
    void release()
    {
        if (!m_holding)
            return;
        m_holding = false;
        m_holds.erase(m_holds.begin());
        pump();
    }

private:
    void processBuffer()
    {
        // One request at a time keeps answers in request order. An incomplete request leaves the
        // buffer untouched and is parsed again from its start when more bytes arrive.
        while (!m_busy) {
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
            // Splitting at '\n' leaves the '\r', which trimmed() removes. value() gives an empty
            // part where the request line is too short.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            RecordedRequest request;
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            const QByteArray version = requestLine.value(2);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
            }
            const qsizetype length = request.header("Content-Length").toLongLong();
            // The 4 is the blank line's "\r\n\r\n". A head of 100 bytes with Content-Length 20
            // needs 124 bytes in the buffer. A missing header counts as 0.
            if (m_buffer.size() < headEnd + 4 + length)
                return;
            request.body = m_buffer.mid(headEnd + 4, length);
            m_buffer.remove(0, headEnd + 4 + length);
            request.origin = m_server->baseUrl();

            const QByteArray connection = request.header("Connection").toLower();
            // HTTP/1.1 keeps the connection unless told to close; for other versions the client
            // has to ask for it.
            m_keepAlive = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
            m_isHead = request.method == "HEAD";
            // Set before answerFor(), whose signal runs test code: bytes that arrive meanwhile are
            // only buffered.
            m_busy = true;

            FakeAnswer answer;
            // Chunks are not decoded, so the end of this request is unknown and the connection is
            // not kept for another. It is recorded here because answerFor(), which records the
            // others, is not asked.
            if (sameName(request.header("Transfer-Encoding"), "chunked")) {
                answer = FakeAnswer::text("chunked request bodies are not supported by the fake server", 501);
                m_keepAlive = false;
                m_server->m_requests.append(request);
            } else {
                answer = m_server->answerFor(request);
            }
            // The connection stays busy during the delay. With this object as context, the timer
            // does nothing once the connection is gone.
            if (answer.delay > std::chrono::milliseconds::zero())
                QTimer::singleShot(answer.delay, this, [this, answer] { startAnswer(answer); });
            else
                startAnswer(answer);
        }
    }

    void startAnswer(const FakeAnswer &answer)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
        for (const auto &[name, value] : answer.headers)
            head += name + ": " + value + "\r\n";
        const bool streaming = answer.streamedBodyBytes && allowsBody(answer.status) && !m_isHead;
        // Has to be settled before the Connection header is written below.
        if (streaming && !answer.announcesLength)
            m_keepAlive = false;
        const qint64 bodySize = streaming ? *answer.streamedBodyBytes : answer.body.size();
        // A Content-Length set by the test wins over the computed one. A HEAD request for a stored
        // 20-byte body gets "Content-Length: 20" and no body.
        if (allowsBody(answer.status) && !hasHeaderIn(answer.headers, "Content-Length")
            && (!streaming || answer.announcesLength))
            head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
        if (!m_keepAlive)
            head += "Connection: close\r\n";
        head += "\r\n";

        QByteArray body = (m_isHead || !allowsBody(answer.status)) ? QByteArray() : answer.body;
        m_closeAfter = !m_keepAlive;
        // Comes after the head is built, so a body cut in half does not change the announced
        // length.
        switch (answer.drop) {
        case FakeAnswer::Drop::none:
            break;
        case FakeAnswer::Drop::beforeAnswer:
            head.clear();
            body.clear();
            m_closeAfter = true;
            break;
        case FakeAnswer::Drop::midAnswer:
            body.truncate(body.size() / 2);
            m_closeAfter = true;
            break;
        }
        m_out = head + body;
        m_streamLeft = streaming ? *answer.streamedBodyBytes : 0;
        m_sent = 0;
        m_holds.clear();
        // Position 0 lies before the first byte. It goes in first, so the positions stay in
        // ascending order.
        if (answer.held)
            m_holds.push_back(0);
        // Counted from the start of m_out, hence the head's size. With a head of 120 bytes, a body
        // of 10 and a hold after 50, the cap gives 130: all is sent, but the answer stays
        // unfinished until release().
        if (answer.holdAfterBodyBytes)
            m_holds.push_back(std::min(m_out.size(), head.size() + *answer.holdAfterBodyBytes));
        pump();
    }

    // Writes up to the next hold, or to the end when none is left. With 130 bytes and a hold at
    // 125 it sends 125 and waits; release() calls it again for the last 5.
    void pump()
    {
        const qsizetype limit = m_holds.empty() ? m_out.size() : m_holds.front();
        if (m_sent < limit) {
            m_socket->write(m_out.mid(m_sent, limit - m_sent));
            m_sent = limit;
        }
        if (!m_holds.empty()) {
            m_holding = true;
            return;
        }
        m_out.clear();
        if (m_streamLeft > 0) {
            streamMore();
            return;
        }
        finishAnswer();
    }

    // One chunk at a time, the next once the socket has passed the last one to the kernel.
    void streamMore()
    {
        constexpr qint64 chunkSize = 64 * 1024;
        // Keeps a large body from piling up in the socket's buffer; bytesWritten calls this again.
        // A body of 150000 bytes goes out as 65536, 65536 and 18928.
        if (m_socket->bytesToWrite() > 0)
            return;
        const qint64 count = std::min(chunkSize, m_streamLeft);
        m_socket->write(QByteArray(count, 'x'));
        m_streamLeft -= count;
        // Counts bytes handed to the socket, which the client may not have read yet.
        m_server->m_streamedBytesSent += count;
        if (m_streamLeft == 0)
            finishAnswer();
    }

    void finishAnswer()
    {
        // Cleared first, or processBuffer() below would not enter its loop. That call matters for
        // requests already buffered, for which no new readyRead need come.
        m_busy = false;
        if (m_closeAfter) {
            // Bytes still waiting to be written are sent before the socket closes.
            m_socket->disconnectFromHost();
            return;
        }
        processBuffer();
    }

    FakeHttpServer *m_server;
    QTcpSocket *m_socket;
    // Received but not yet parsed: part of a request, or several.
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_keepAlive = true;
    bool m_isHead = false;
    bool m_closeAfter = false;
    bool m_holding = false;
    QByteArray m_out;
    qsizetype m_sent = 0;
    qint64 m_streamLeft = 0;
    // Positions in m_out where pump() stops, the next one in front.
    std::vector<qsizetype> m_holds;
};

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Port 0 lets the system choose a free port, so servers running side by side do not collide;
    // baseUrl() tells which.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("fake HTTP server cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            m_connections.append(new Connection(this, socket));
    });
}

FakeHttpServer::~FakeHttpServer()
{
    // Aborting raises disconnected, whose handler changes m_connections, so the loop runs over a
    // copy while the members still exist.
    const auto connections = m_connections;
    m_connections.clear();
    for (Connection *connection : connections)
        connection->abort();
}

QUrl FakeHttpServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server->serverPort());
    return url;
}

QUrl FakeHttpServer::url(const QByteArray &pathAndQuery) const
{
    return QUrl::fromEncoded(baseUrl().toEncoded() + pathAndQuery, QUrl::StrictMode);
}

FakeRoute &FakeHttpServer::route(
    const QByteArray &method, const QByteArray &path, std::function<bool(const RecordedRequest &)> matches)
{
    // Held by pointer so that the returned reference stays valid as m_routes grows.
    auto route = std::make_unique<FakeRoute>();
    route->m_method = method;
    route->m_path = path;
    route->m_matches = std::move(matches);
    m_routes.push_back(std::move(route));
    return *m_routes.back();
}

QList<RecordedRequest> FakeHttpServer::requestsTo(const QByteArray &method, const QByteArray &path) const
{
    QList<RecordedRequest> result;
    for (const RecordedRequest &request : m_requests) {
        // The query is left out of the comparison: "/a?b=1" is found as "/a".
        if (request.method == method && request.path() == path)
            result.append(request);
    }
    return result;
}

void FakeHttpServer::release()
{
    const auto connections = m_connections;
    for (Connection *connection : connections) {
        // Releasing can finish an answer and close its connection, which shortens the list during
        // the loop; the copy and this check allow for that.
        if (m_connections.contains(connection))
            connection->release();
    }
}

int FakeHttpServer::heldCount() const
{
    int count = 0;
    for (const Connection *connection : m_connections)
        count += connection->isHolding() ? 1 : 0;
    return count;
}

int FakeHttpServer::openConnectionCount() const
{
    return int(m_connections.size());
}

QUrl FakeHttpServer::closedPortUrl(const QByteArrayView pathAndQuery)
{
    // A port that is bound but never listened on refuses every connection; holding it for the
    // whole process keeps another test's server from taking it, which a port merely closed again
    // would allow. Without SO_REUSEADDR no other socket may bind it.
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port left at zero asks the system for a free one, which getsockname() then reads
        // back.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("closedPortUrl: no port could be reserved");
        return ntohs(address.sin_port);
    }();
    return QUrl::fromEncoded(
        "http://127.0.0.1:" + QByteArray::number(port) + pathAndQuery.toByteArray(), QUrl::StrictMode);
}

FakeAnswer FakeHttpServer::answerFor(RecordedRequest &request)
{
    FakeRoute *match = nullptr;
    // Newest first, so a later route overrides an earlier one for the same method and path. The
    // extra condition is asked only once both agree.
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
        FakeRoute &route = **it;
        if (route.m_method == request.method && route.m_path == request.path()
            && (!route.m_matches || route.m_matches(request))) {
            match = &route;
            break;
        }
    }
    // Set before the request is recorded and announced, so both copies carry it. The answer is
    // picked after the signal, so a directly connected slot can still queue one on the matched
    // route.
    request.matched = match != nullptr;
    m_requests.append(request);
    Q_EMIT requestReceived(request);

    if (!match)
        return FakeAnswer::text("no route for " + request.method + ' ' + request.path(), 404);
    std::optional<FakeAnswer> answer = match->next(request);
    // The text differs from the one above, so a failing test shows whether the route was missing
    // or had run out of answers.
    if (!answer)
        return FakeAnswer::text("no answer left for " + request.method + ' ' + request.path(), 404);
    return *answer;
}

} // namespace tunestead::testing

#include "moc_fake_http_server.cpp"
