#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;

namespace tunestead::testing {

using FakeHeaders = QList<std::pair<QByteArray, QByteArray>>;

/// A request as it reached the fake server.
struct RecordedRequest
{
    QByteArray method;
    /// The request target exactly as sent: path and query, still percent-encoded.
    QByteArray target;
    /// Header fields in the order sent, names as sent.
    FakeHeaders headers;
    QByteArray body;
    /// The server it arrived at, e.g. http://127.0.0.1:40123.
    QUrl origin;
    /// False when no route matched (the server answered 404).
    bool matched = false;

    QByteArray path() const;
    /// The raw query after '?', or empty.
    QByteArray query() const;
    QUrlQuery queryItems() const;
    /// The first value of a header (case-insensitive name), or an empty array.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

/// One scripted answer.
struct FakeAnswer
{
    enum class Drop
    {
        none,
        /// Close the connection without any answer.
        beforeAnswer,
        /// Send the status line, the headers (with the full Content-Length) and half the body, then close.
        midAnswer,
    };

    int status = 200;
    FakeHeaders headers;
    QByteArray body;
    /// Real time to wait before answering: only for local I/O ordering, never for the app's own waits.
    std::chrono::milliseconds delay { 0 };
    /// Hold the whole answer until `FakeHttpServer::release()`; tests on a TestClock stall requests this way.
    bool held = false;
    /// After this many body bytes, hold the rest until the next `release()`.
    std::optional<qsizetype> holdAfterBodyBytes;
    Drop drop = Drop::none;

    static FakeAnswer withStatus(int status, QByteArray body = {}, QByteArray contentType = {});
    static FakeAnswer json(QByteArray body, int status = 200);
    static FakeAnswer text(QByteArray body, int status = 200);
    static FakeAnswer noContent();
    static FakeAnswer redirect(int status, const QUrl &location);
    static FakeAnswer stalled();
    static FakeAnswer dropped();
    static FakeAnswer droppedMidAnswer(
        QByteArray body = QByteArrayLiteral("{\"partial\": \"answer that never ends\"}"));

    FakeAnswer &withHeader(const QByteArray &name, const QByteArray &value);
};

using FakeHandler = std::function<FakeAnswer(const RecordedRequest &)>;

/// Answers for one method and path. Scripted answers are used once each, in order; then the
/// handler (when set) or the default answer (when set); else 404.
class FakeRoute
{
public:
    FakeRoute &answer(FakeAnswer answer);
    FakeRoute &answerByDefault(FakeAnswer answer);
    FakeRoute &handle(FakeHandler handler);

    /// Requests this route answered so far.
    int hits() const { return m_hits; }

private:
    friend class FakeHttpServer;
    QByteArray m_method;
    QByteArray m_path;
    std::function<bool(const RecordedRequest &)> m_matches;
    std::deque<FakeAnswer> m_queue;
    std::optional<FakeAnswer> m_default;
    FakeHandler m_handler;
    int m_hits = 0;

    std::optional<FakeAnswer> next(const RecordedRequest &request);
};

/// An HTTP/1.1 server on 127.0.0.1 (random free port) in the test's own event loop. Start two for
/// two origins. Connections are kept alive as clients ask.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    QUrl baseUrl() const;
    /// `pathAndQuery` is taken as already encoded, e.g. "/1/user?name=a%20b".
    QUrl url(const QByteArray &pathAndQuery) const;

    /// The route for `method` and `path` (no query); `matches` narrows it (e.g. by query).
    /// When several routes match a request, the one added last answers.
    FakeRoute &route(
        const QByteArray &method, const QByteArray &path, std::function<bool(const RecordedRequest &)> matches = {});

    /// Every request received, in order.
    const QList<RecordedRequest> &requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    QList<RecordedRequest> requestsTo(const QByteArray &method, const QByteArray &path) const;
    void clearLog() { m_requests.clear(); }

    /// Lets every held answer go on: a held answer is sent up to its next hold point.
    void release();
    /// Answers currently held.
    int heldCount() const;
    /// Client connections currently open.
    int openConnectionCount() const;

    /// A URL on 127.0.0.1 whose port nobody listens on: connecting is refused.
    static QUrl closedPortUrl(QByteArrayView pathAndQuery = "/");

Q_SIGNALS:
    void requestReceived(const tunestead::testing::RecordedRequest &request);

private:
    class Connection;
    friend class Connection;

    FakeAnswer answerFor(RecordedRequest &request);

    QTcpServer *m_server = nullptr;
    std::vector<std::unique_ptr<FakeRoute>> m_routes;
    QList<RecordedRequest> m_requests;
    QList<Connection *> m_connections;
};

} // namespace tunestead::testing
