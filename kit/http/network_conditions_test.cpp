// The session over networks as users have them: a proxy, a TLS server with its own authority and
// each certificate fault, an answer that trickles in.
#include "kit/http/certificate_authorities.h"
#include "kit/http/http_session.h"
#include "kit/http/http_test_support.h"
#include "testing/fake_http_server.h"
#include "testing/test_registry.h"

#include <QFile>
#include <QNetworkProxy>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace tunestead;
using namespace tunestead::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Test certificates are compiled in as Qt resources. A missing one aborts the whole run through
// qFatal, so callers never have to deal with an empty result caused by a wrong name.
QByteArray fixture(const QString &name)
{
    QFile file(u":/test_certificates/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test certificate %s", qPrintable(name));
    return file.readAll();
}

// Reads the first certificate of the PEM text. The name is a resource name such as "good.pem",
// passed on to fixture().
QSslCertificate certificateNamed(const QString &name)
{
    return QSslCertificate(fixture(name), QSsl::Pem);
}

/// A server on 127.0.0.1 that answers only as the test scripts it: it reads each request (head
/// and body, by Content-Length) and hands it to `answer`, which writes on the socket what it
/// likes, or nothing yet. With a certificate it speaks TLS.
class ScriptedServer : public QObject
{
public:
    using Answer = std::function<void(QTcpSocket &socket, const QByteArray &head)>;

    // An empty certificate name gives a plain TCP server and leaves m_tls null, which is also how
    // url() chooses between http and https.
    explicit ScriptedServer(Answer answer, const QString &certificate = {})
        : m_answer(std::move(answer))
    {
        if (certificate.isEmpty()) {
            m_server = new QTcpServer(this);
        } else {
            auto *tls = new QSslServer(this);
            // m_tls has to be set before useCertificate(), which writes the configuration through
            // it and then points m_server at the same object.
            m_tls = tls;
            useCertificate(certificate);
        }
        // For TLS this signal comes only after the handshake has succeeded, so a client that
        // rejects the certificate never gets as far as takeConnections() and leaves no entry in
        // m_heads.
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { takeConnections(); });
        // No port is given, so the system picks a free one and tests can run side by side. Read it
        // back through port() or url().
        if (!m_server->listen(QHostAddress::LocalHost))
            qFatal("the scripted server cannot listen");
    }

    /// The certificate later handshakes present (a renewed one, say).
    void useCertificate(const QString &name)
    {
        // Callable only on a server made with a certificate, as m_tls is null otherwise. The
        // listening socket and its port stay as they are, so a URL taken earlier remains valid
        // after the change.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificateNamed(name));
        // Every certificate a test names is served with this one key, so changing the certificate
        // needs no change of key. A new server certificate fixture must be made for the same key.
        configuration.setPrivateKey(QSslKey(fixture(u"server.key"_s), QSsl::Rsa));
        // The server asks the client for no certificate; only the client's check of the server is
        // under test.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_tls->setSslConfiguration(configuration);
        m_server = m_tls;
    }

    quint16 port() const { return m_server->serverPort(); }
    QUrl url(const QString &path) const
    {
        // The path must begin with a slash, since it follows the port directly. It is inserted
        // last, so percent escapes in it are not taken for placeholders by a later arg().
        return QUrl(u"%1://127.0.0.1:%2%3"_s.arg(m_tls ? u"https"_s : u"http"_s).arg(port()).arg(path));
    }
    /// The heads of the requests that arrived, in order.
    const QList<QByteArray> &heads() const { return m_heads; }
    /// The socket of the latest request.
    QTcpSocket *lastSocket() const { return m_lastSocket; }

    // Writes a whole answer in one go. Each line in `headers` must end with CR LF, because
    // Content-Length is appended right behind them; an empty `headers` works too. The body of
    // answerOk(), for instance, gives "Content-Length: 15".
    static void respond(
        QTcpSocket &socket, const QByteArray &statusLine, const QByteArray &headers, const QByteArray &body = {})
    {
        socket.write("HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body);
    }

private:
    void takeConnections()
    {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // yields null.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // The socket would otherwise belong to the listening server. Nothing deletes it on
            // disconnect, so it lives until the ScriptedServer goes.
            socket->setParent(this);
            // Each connection has its own buffer, kept alive by the lambda that captures it, so
            // bytes of parallel connections never mix and a request may arrive in pieces.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                readRequests(*socket, *buffer);
            });
            // Bytes that came in before the connect above have already had their signal. Without
            // this nudge such a request would lie unread until more data came, which may be never.
            if (socket->bytesAvailable() > 0)
                Q_EMIT socket->readyRead();
        }
    }

    // Takes as many whole requests from the front of the buffer as it holds. An incomplete one
    // stays there until the next readyRead brings more, and a kept-alive connection may deliver
    // several one after the other.
    void readRequests(QTcpSocket &socket, QByteArray &buffer)
    {
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The head keeps its closing blank line, hence the 4 bytes of CR LF CR LF.
            const QByteArray head = buffer.left(end + 4);
            // A request without Content-Length, such as a GET, counts as having no body.
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n')) {
                // Header names are case-insensitive, so the line is lowered for the comparison.
                // The prefix is 15 characters long, and trimmed() drops the space before the
                // number and the CR that split('\n') leaves behind it.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The body must be complete too. The 24-byte body of submission() makes this wait
            // until 24 bytes follow the blank line, so a recorded head means the whole request
            // arrived.
            if (buffer.size() < end + 4 + length)
                return;
            // Head and body go together; a body left behind would be read as the start of the next
            // request.
            buffer.remove(0, end + 4 + length);
            m_heads << head;
            // Recorded before the answer is called, so a test waiting for lastSocket() can write
            // to it even when `answer` has sent nothing or only a part.
            m_lastSocket = &socket;
            m_answer(socket, head);
        }
    }

    Answer m_answer;
    QTcpServer *m_server = nullptr;
    // Null for a plain server, otherwise the same object as m_server, kept under its own type for
    // setSslConfiguration().
    QSslServer *m_tls = nullptr;
    QList<QByteArray> m_heads;
    // Turns null by itself if the socket is deleted, so a test can check it before each write.
    QPointer<QTcpSocket> m_lastSocket;
};

// Has the signature of Answer, so it can be handed to a ScriptedServer as it is.
void answerOk(QTcpSocket &socket, const QByteArray &)
{
    ScriptedServer::respond(socket, "200 OK", "Content-Type: application/json\r\n", "{\"status\":\"ok\"}");
}

// A session on a clock the test moves by hand. The order of the members matters: the clock is
// built first because the session is made from it, and it is destroyed last.
struct Session
{
    TestClock clock;
    HttpSession session = makeHTTPSession(20s, clock);
};

// The typical write: a POST with a body and an Authorization header, as opposed to the plain GETs
// that some tests use for look-ups.
HttpRequest submission(const QUrl &url)
{
    HttpRequest request = HttpRequest::post(url, "application/json", "{\"listen_type\":\"single\"}");
    request.headers.set("Authorization", "Token secret-token");
    return request;
}

/// Sends and waits for the end, on local I/O only.
std::shared_ptr<Outcome> sendAndWait(const HttpSession &session, HttpRequest request)
{
    // Takes the request by value, so a test can send the same one again for a second attempt.
    auto sending = std::make_shared<Sending>(session, std::move(request));
    // On a timeout the caller gets a default-constructed Outcome rather than a null pointer, so it
    // may look at the fields without checking the pointer first.
    if (!QTest::qWaitFor([&] { return sending->isDone(); }, kLocalIoWait))
        return std::make_shared<Outcome>();
    return std::make_shared<Outcome>(sending->outcome());
}

// Gives the date as the computer's own time zone and locale show it, so the expected text holds
// wherever the tests run. Noon UTC on 1 March is already 2 March at UTC+13.
QString localDate(QDate utcDate, QTime utcTime)
{
    return QLocale().toString(QDateTime(utcDate, utcTime, Qt::UTC).toLocalTime().date(), QLocale::LongFormat);
}

} // namespace

// These tests change state of the whole process: the default TLS configuration, the application
// proxy and two environment variables. initTestCase() records the starting values and cleanup()
// goes back to a known state after each data row, so no row depends on an earlier one.
class NetworkConditionsTest : public QObject
{
    Q_OBJECT

    QSslConfiguration m_pristine;
    QNetworkProxy m_applicationProxy;
    QTemporaryDir m_folder;
    // SSL_CERT_FILE first, SSL_CERT_DIR second, as they were before the run.
    std::pair<QByteArray, QByteArray> m_environment;

    /// Trusts the test authority the way a user does who keeps it in SSL_CERT_FILE.
    void trustTheTestAuthority()
    {
        const QString path = m_folder.filePath(u"authority.pem"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fixture(u"ca.pem"_s));
        // Closing flushes the text to disk before the file is read back by its path.
        file.close();
        qputenv("SSL_CERT_FILE", QFile::encodeName(path));
        // Exactly one is added because cleanup() took the authority out of the default
        // configuration after the previous test; were it still there, the count would be 0.
        QCOMPARE(addCertificateAuthoritiesFromEnvironment(), 1);
        // The trust now sits in the default TLS configuration, so the variable has done its work.
        qunsetenv("SSL_CERT_FILE");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // Each test says what these hold; the test session's own are no business of theirs.
        m_environment = { qgetenv("SSL_CERT_FILE"), qgetenv("SSL_CERT_DIR") };
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
        // Every later cleanup() returns to this configuration, so it must be taken before any test
        // adds an authority.
        m_pristine = QSslConfiguration::defaultConfiguration();
        m_applicationProxy = QNetworkProxy::applicationProxy();
    }

    void cleanupTestCase()
    {
        // qgetenv() gives an empty value for an unset variable as well, so one that was unset or
        // empty is left unset.
        if (!m_environment.first.isEmpty())
            qputenv("SSL_CERT_FILE", m_environment.first);
        if (!m_environment.second.isEmpty())
            qputenv("SSL_CERT_DIR", m_environment.second);
    }

    void cleanup()
    {
        // Runs after each row, also after a failed one. Posted work is drained first, while the
        // proxy and the trust that the test set up are still in force.
        TestClock::drainPostedWork();
        QSslConfiguration::setDefaultConfiguration(m_pristine);
        QNetworkProxy::setApplicationProxy(m_applicationProxy);
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
    }

    void proxies_data()
    {
        // In `code`, unknown marks a row that must succeed. The %1 in `text` is filled with the
        // proxy's address in the test, as its port is known only then.
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<UrlErrorCode>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("down") << u"down"_s << u"http"_s << false << UrlErrorCode::proxyConnectionRefused
                              << u"the proxy %1 refused the connection (lb.example.test)"_s;
        QTest::newRow("down, for an https address")
            << u"down"_s << u"https"_s << false << UrlErrorCode::proxyConnectionRefused
            << u"the proxy %1 refused the connection (lb.example.test)"_s;
        QTest::newRow("asks for a password")
            << u"password"_s << u"http"_s << false << UrlErrorCode::proxyAuthenticationRequired
            << u"the proxy %1 asks for a password (lb.example.test)"_s;
        QTest::newRow("asks an https address for a password")
            << u"password"_s << u"https"_s << false << UrlErrorCode::proxyAuthenticationRequired
            << u"the proxy %1 asks for a password (lb.example.test)"_s;
        QTest::newRow("given its password") << u"password"_s << u"http"_s << true << UrlErrorCode::unknown << QString();
        QTest::newRow("working") << u"open"_s << u"http"_s << false << UrlErrorCode::unknown << QString();
    }

    // Qt never sends a request for a loopback address through a proxy, so the target has a name
    // only the proxy knows: nothing here looks it up.
    void proxies()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, scheme);
        QFETCH(bool, withPassword);
        QFETCH(UrlErrorCode, code);
        QFETCH(QString, text);

        // Basic credentials are the Base64 form of "user:password", so this must match the user
        // and password given to the proxy below.
        const QByteArray expectedCredentials = "Proxy-Authorization: Basic " + QByteArray("listener:pa55").toBase64();
        // This one server plays the proxy and, when it lets a request through, the target behind
        // it: it answers 200 itself and forwards nothing.
        ScriptedServer server([proxy, expectedCredentials](QTcpSocket &socket, const QByteArray &head) {
            if (proxy == u"password" && !head.contains(expectedCredentials)) {
                ScriptedServer::respond(socket, "407 Proxy Authentication Required",
                    "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Type: text/plain\r\n", "password, please");
                return;
            }
            answerOk(socket, head);
        });
        // For "down" the proxy's port is one that nobody listens on, and the scripted server stays
        // unused.
        const quint16 port = proxy == u"down" ? quint16(FakeHttpServer::closedPortUrl().port()) : server.port();
        QNetworkProxy through(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, port);
        if (withPassword) {
            through.setUser(u"listener"_s);
            through.setPassword(u"pa55"_s);
        }
        // The proxy is set for the whole application, before the session is made; cleanup() takes
        // it away again.
        QNetworkProxy::setApplicationProxy(through);

        Session s;
        const QUrl target(scheme + u"://lb.example.test/1/submit-listens"_s);
        // A proxy that knows the password is first asked without it: Qt sends the request again
        // with it, which a submission's body may not be (see the report), a look-up's may.
        const std::shared_ptr<Outcome> outcome
            = sendAndWait(s.session, withPassword ? HttpRequest::get(target) : submission(target));
        QVERIFY(outcome->done);
        if (code != UrlErrorCode::unknown) {
            QVERIFY2(outcome->error, qPrintable(describe(*outcome)));
            QVERIFY2(outcome->error->urlError() == code, qPrintable(outcome->error->description()));
            QCOMPARE(outcome->error->description(), text.arg(u"127.0.0.1:"_s + QString::number(port)));
            QVERIFY(!outcome->error->description().contains(u"pa55"_s));
            return;
        }
        QVERIFY2(outcome->response, qPrintable(describe(*outcome)));
        QCOMPARE(outcome->response->statusCode, 200);
        // last() must not be called on an empty list.
        QVERIFY(!server.heads().isEmpty());
        QVERIFY2(server.heads().last().startsWith(
                     QByteArray((withPassword ? "GET " : "POST ") + target.toEncoded() + " HTTP/1.1")),
            server.heads().last().constData());
    }

    void certificateFaults_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<UrlErrorCode>("code");
        QTest::addColumn<QString>("text");

        // As with the proxies, unknown marks the row where the first attempt must succeed.
        QTest::newRow("issued by the trusted authority") << u"good.pem"_s << UrlErrorCode::unknown << QString();
        QTest::newRow("for another host") << u"wrong-host.pem"_s << UrlErrorCode::serverCertificateWrongHost
                                          << u"the certificate is for another host (127.0.0.1)"_s;
        // The date is computed rather than written out, because the message shows it in local time
        // and in the user's locale.
        QTest::newRow("expired") << u"expired.pem"_s << UrlErrorCode::serverCertificateHasBadDate
                                 << u"the certificate expired on "_s + localDate(QDate(2021, 3, 1), QTime(12, 0))
                + u" (127.0.0.1)"_s;
        QTest::newRow("issued by an unknown authority")
            << u"untrusted.pem"_s << UrlErrorCode::serverCertificateUntrusted
            << u"the certificate is issued by an authority this computer does not trust (127.0.0.1)"_s;
    }

    // Each fault is named; once the certificate is mended, the next attempt goes through, and the
    // service has had the submission once.
    void certificateFaults()
    {
        QFETCH(QString, certificate);
        QFETCH(UrlErrorCode, code);
        QFETCH(QString, text);

        // The authority must be trusted first; without it every row would fail as untrusted and
        // the other faults would never be seen.
        trustTheTestAuthority();
        ScriptedServer server(answerOk, certificate);
        Session s;
        const HttpRequest request = submission(server.url(u"/1/submit-listens"_s));
        const std::shared_ptr<Outcome> first = sendAndWait(s.session, request);
        QVERIFY(first->done);
        if (code != UrlErrorCode::unknown) {
            QVERIFY2(first->error, qPrintable(describe(*first)));
            QCOMPARE(first->error->urlError(), code);
            QCOMPARE(first->error->description(), text);
            // The connection ends at the handshake, so neither the token nor the body has reached
            // the server.
            QCOMPARE(server.heads().size(), 0);

            // Server, port, session and request stay the same; only the certificate changes, so
            // the second attempt shows that the session has not held on to the failure.
            server.useCertificate(u"good.pem"_s);
            const std::shared_ptr<Outcome> mended = sendAndWait(s.session, request);
            QVERIFY2(mended->response, qPrintable(describe(*mended)));
        } else {
            QVERIFY2(first->response, qPrintable(describe(*first)));
        }
        // One request in either case: a faulty row has 0 from the first attempt and 1 from the
        // second, the good row has 1 from its only attempt.
        QCOMPARE(server.heads().size(), 1);
        QVERIFY(server.heads().first().startsWith("POST /1/submit-listens HTTP/1.1"));
    }

    void authoritiesFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("SSL_CERT_FILE") << QByteArray("SSL_CERT_FILE");
        QTest::newRow("SSL_CERT_DIR") << QByteArray("SSL_CERT_DIR");
    }

    void authoritiesFromTheEnvironment()
    {
        QFETCH(QByteArray, variable);

        ScriptedServer server(answerOk, u"good.pem"_s);
        Session s;
        const HttpRequest request = submission(server.url(u"/1/submit-listens"_s));
        // The attempt before the variable is read shows that the authority is not trusted yet;
        // otherwise the success at the end would prove nothing.
        const std::shared_ptr<Outcome> before = sendAndWait(s.session, request);
        QVERIFY2(before->error, qPrintable(describe(*before)));
        QCOMPARE(before->error->urlError(), UrlErrorCode::serverCertificateUntrusted);

        // A folder of its own, so that the SSL_CERT_DIR row finds just the one certificate and the
        // count below is 1.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(u"local-authority.pem"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fixture(u"ca.pem"_s));
        file.close();
        // A folder list as OpenSSL reads it: one that does not exist is passed over.
        const QString value
            = variable == "SSL_CERT_FILE" ? file.fileName() : folder.filePath(u"missing"_s) + u':' + folder.path();
        qputenv(variable.constData(), QFile::encodeName(value));
        QCOMPARE(addCertificateAuthoritiesFromEnvironment(), 1);
        // Read twice, nothing is added twice.
        QCOMPARE(addCertificateAuthoritiesFromEnvironment(), 0);
        // The system's authorities are still trusted.
        const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
        // Adding an authority must extend the default list, not replace it, or ordinary servers
        // would stop being trusted.
        for (const QSslCertificate &certificate : QSslConfiguration::systemCaCertificates())
            QVERIFY2(trusted.contains(certificate), qPrintable(certificate.subjectDisplayName()));

        // The second attempt uses a session made after the default configuration changed.
        Session later;
        const std::shared_ptr<Outcome> after = sendAndWait(later.session, request);
        QVERIFY2(after->response, qPrintable(describe(*after)));
        QCOMPARE(after->response->statusCode, 200);
    }

    void aRedirectFromHttpsToHttpIsNamed()
    {
        trustTheTestAuthority();
        // Nobody listens at the new address, so a session that followed the redirect would report
        // a refused connection instead of serverMoved.
        const QUrl plain = FakeHttpServer::closedPortUrl("/1/submit-listens");
        ScriptedServer server(
            [plain](QTcpSocket &socket, const QByteArray &) {
                ScriptedServer::respond(socket, "301 Moved Permanently", "Location: " + plain.toEncoded() + "\r\n");
            },
            u"good.pem"_s);
        Session s;
        const std::shared_ptr<Outcome> outcome = sendAndWait(s.session, submission(server.url(u"/1/submit-listens"_s)));
        QVERIFY2(outcome->error, qPrintable(describe(*outcome)));
        QCOMPARE(outcome->error->urlError(), UrlErrorCode::serverMoved);
        // The semicolon pins the end of the address, so one with something added to it would not
        // pass.
        QVERIFY2(outcome->error->description().contains(u"moved to "_s + plain.toString() + u';'),
            qPrintable(outcome->error->description()));
    }

    // One byte every 10 s keeps the 20 s idle bound from firing; the whole-request bound ends it.
    void aTricklingAnswerEndsAtTheWholeRequestBound()
    {
        // The head promises 64 bytes and one is sent. The eight spaces added below bring it to 9,
        // so the answer never completes by itself.
        ScriptedServer server([](QTcpSocket &socket, const QByteArray &) {
            socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n{");
        });
        Session s;
        const Duration bound = s.session.wholeRequestTimeout();
        QCOMPARE(bound, 90s);
        // sendAndWait() would not do here, as the clock has to be moved while the request is under
        // way.
        Sending sending(s.session, HttpRequest::get(server.url(u"/1/user/someone/listens"_s)));
        // The server must have the request before the clock moves, since the loop writes to that
        // request's socket.
        QVERIFY(QTest::qWaitFor([&] { return server.lastSocket() != nullptr; }, kLocalIoWait));

        // From a clock at zero with a bound of 90 s this runs eight times, at 10 s to 80 s, and
        // stops 10 s short of the bound.
        while (s.clock.now() + 10s < bound) {
            s.clock.advance(10s);
            QVERIFY(server.lastSocket());
            server.lastSocket()->write(" ");
            // Each byte moves the idle deadline to 20 s from now, but never past the bound: at 10
            // s it is 30 s, at 70 s it is 90 s, and at 80 s it stays at 90 s instead of 100 s.
            const Duration expected = std::min(s.clock.now() + 20s, bound);
            // Waiting for the deadline to move shows that the session has read the byte. Advancing
            // before that could let the old idle deadline fire and end the request for the wrong
            // reason.
            QVERIFY2(QTest::qWaitFor(
                         [&] { return s.clock.nextDeadline() == std::optional<Duration>(expected); }, kLocalIoWait),
                qPrintable(u"at %1 ms the next deadline is %2 ms"_s.arg(s.clock.now().count())
                               .arg(s.clock.nextDeadline().value_or(Duration::zero()).count())));
            QVERIFY(!sending.isDone());
        }
        // Lands exactly on the bound. The last byte came 10 s earlier, so the idle bound of 20 s
        // cannot be what ends the request.
        s.clock.advance(bound - s.clock.now());
        QVERIFY(QTest::qWaitFor([&] { return sending.isDone(); }, kLocalIoWait));
        QVERIFY2(sending.outcome().error, qPrintable(describe(sending.outcome())));
        QVERIFY(sending.outcome().error->isTimedOut());
        QCOMPARE(sending.outcome().error->description(), u"timed out (127.0.0.1): no whole answer within 90 s"_s);
    }
};

// The class is declared in a .cpp file, so the moc output included below is needed for its
// Q_OBJECT parts to link.
TUNESTEAD_TEST(NetworkConditionsTest)
#include "network_conditions_test.moc"
