/*
 * Drives the failure sorting and the user texts with real errors of each family: HTTP, keychain,
 * channel and a plain standard exception. Every table row holds a callable that throws, the
 * expected transience and, where it is checked, the expected message. The test slot throws the
 * error, catches it as an exception pointer and checks transience through the pointer overload,
 * then rethrows it to check the text through the reference overload. A separate slot checks that
 * the text for users and the text for logs do not mix.
 */
#include "app/channels/channel_error.h"
#include "kit/async/error_description.h"
#include "kit/http/http_error.h"
#include "kit/keychain/keychain_error.h"
#include "testing/test_metatypes.h"
#include "testing/test_registry.h"

#include <QTest>

#include <functional>
#include <stdexcept>

using namespace tunestead;
using namespace Qt::StringLiterals;

namespace {

using ErrorFactory = std::function<void()>;

// Only the status is set, since that is what the sorting of rejected answers reads; the rest keeps
// its defaults.
HttpResponse answerWithStatus(int status)
{
    HttpResponse response;
    response.statusCode = status;
    return response;
}

// Gives different texts for users and logs, so a mix-up shows, and leaves the transient flag at
// its default of false.
class RejectedListenError : public ChannelError
{
public:
    RejectedListenError()
        : ChannelError(u"The service rejected the listen"_s, u"rejected: 400 invalid payload"_s)
    {
    }
};

} // namespace

class ChannelErrorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failuresAreToldApart_data()
    {
        // The factories copy this address, because they run in the test slot, after this function
        // has returned and the local is gone.
        const QUrl url(u"https://api.example.org/1/submit"_s);
        QTest::addColumn<ErrorFactory>("raise");
        QTest::addColumn<bool>("transient");
        // An empty string here means the row checks transience only.
        QTest::addColumn<QString>("message");

        QTest::newRow("no connection") << ErrorFactory([url] {
            throw HttpError::transport(UrlErrorCode::notConnectedToInternet, url);
        }) << true << QString();
        QTest::newRow("time-out") << ErrorFactory([url] { throw HttpError::transport(UrlErrorCode::timedOut, url); })
                                  << true << QString();
        QTest::newRow("host unreachable")
            << ErrorFactory([url] { throw HttpError::transport(UrlErrorCode::cannotConnectToHost, url); }) << true
            << QString();
        // A bad address fails the same way on every attempt, so unlike the rows above it expects
        // false.
        QTest::newRow("malformed address")
            << ErrorFactory([url] { throw HttpError::transport(UrlErrorCode::badURL, url); }) << false << QString();
        // What the user mends (a proxy, a certificate, the address of a server that moved) keeps
        // the listen waiting.
        QTest::newRow("untrusted certificate")
            << ErrorFactory([url] { throw HttpError::transport(UrlErrorCode::serverCertificateUntrusted, url); })
            << true << QString();
        // The detail is left empty, so the expected text is the one the error itself forms from
        // the code and the host.
        QTest::newRow("certificate for another host") << ErrorFactory([url] {
            throw HttpError::certificate(UrlErrorCode::serverCertificateWrongHost, url, {});
        }) << true << u"the certificate is for another host (api.example.org)"_s;
        // Here a detail is given and stands in the message in place of a general text, with the
        // host added in brackets.
        QTest::newRow("expired certificate") << ErrorFactory([url] {
            throw HttpError::certificate(
                UrlErrorCode::serverCertificateHasBadDate, url, u"the certificate expired on 1 March 2021"_s);
        }) << true << u"the certificate expired on 1 March 2021 (api.example.org)"_s;
        QTest::newRow("proxy refuses") << ErrorFactory([url] {
            throw HttpError::proxy(UrlErrorCode::proxyConnectionRefused, u"proxy.lan:3128"_s, url);
        }) << true << u"the proxy proxy.lan:3128 refused the connection (api.example.org)"_s;
        QTest::newRow("proxy asks for a password") << ErrorFactory([url] {
            throw HttpError::proxy(UrlErrorCode::proxyAuthenticationRequired, u"proxy.lan:3128"_s, url);
        }) << true << u"the proxy proxy.lan:3128 asks for a password (api.example.org)"_s;
        QTest::newRow("proxy fails otherwise") << ErrorFactory([url] {
            throw HttpError::proxy(UrlErrorCode::proxyFailed, u"proxy.lan:3128"_s, url);
        }) << true << QString();
        // The new address carries ?x=1, and the expected text shows it without the query.
        QTest::newRow("server moved") << ErrorFactory([url] {
            throw HttpError::moved(url, QUrl(u"https://new.example.org/1/submit?x=1"_s), answerWithStatus(301));
        }) << true
              << u"the server answers that it moved to https://new.example.org/1/submit; change the address in the "
                 "channel's settings (api.example.org)"_s;
        // Raised as a transport error like a lost connection, yet expected false: the code
        // decides, not the kind alone.
        QTest::newRow("answer past the size limit") << ErrorFactory([url] {
            throw HttpError::transport(UrlErrorCode::dataLengthExceedsMaximum, url, u"more than 4 MB"_s);
        }) << false << QString();
        QTest::newRow("service unavailable")
            << ErrorFactory([] { throw HttpError::unacceptableStatus(answerWithStatus(503)); }) << true << QString();
        QTest::newRow("server error") << ErrorFactory([] {
            throw HttpError::unacceptableStatus(answerWithStatus(500));
        }) << true << QString();
        QTest::newRow("bad gateway") << ErrorFactory([] { throw HttpError::unacceptableStatus(answerWithStatus(502)); })
                                     << true << QString();
        QTest::newRow("gateway time-out")
            << ErrorFactory([] { throw HttpError::unacceptableStatus(answerWithStatus(504)); }) << true << QString();
        QTest::newRow("request time-out")
            << ErrorFactory([] { throw HttpError::unacceptableStatus(answerWithStatus(408)); }) << true << QString();
        // 501 lies between 500 and 502, which both count as passing, so this row catches a rule
        // widened to the whole 5xx range.
        QTest::newRow("not implemented") << ErrorFactory([] {
            throw HttpError::unacceptableStatus(answerWithStatus(501));
        }) << false << QString();
        QTest::newRow("too many requests")
            << ErrorFactory([] { throw HttpError::unacceptableStatus(answerWithStatus(429)); }) << true << QString();
        QTest::newRow("token rejected") << ErrorFactory([] {
            throw HttpError::unacceptableStatus(answerWithStatus(401));
        }) << false << QString();
        QTest::newRow("listen rejected") << ErrorFactory([] {
            throw HttpError::unacceptableStatus(answerWithStatus(400));
        }) << false << QString();
        // A 200 status does not help: a decoding failure is lasting whatever the status says.
        QTest::newRow("unreadable answer")
            << ErrorFactory([] { throw HttpError::decoding(u"not JSON"_s, answerWithStatus(200)); }) << false
            << QString();
        QTest::newRow("keyring locked") << ErrorFactory([] { throw KeychainError::locked(u"locked"_s); }) << true
                                        << QString();
        QTest::newRow("no secret service")
            << ErrorFactory([] { throw KeychainError::unavailable(u"no provider"_s); }) << true << QString();
        QTest::newRow("entry missing") << ErrorFactory([] {
            throw KeychainError::itemNotFound(u"service"_s, u"userToken"_s);
        }) << false << QString();
        // The expected message is the user text, not the "rejected: 400 invalid payload" kept for
        // logs.
        QTest::newRow("channel error") << ErrorFactory([] { throw RejectedListenError(); }) << false
                                       << u"The service rejected the listen"_s;
        // The third argument sets the flag, and the lower-case description shows that the
        // capitalised message is what users get.
        QTest::newRow("transient channel error")
            << ErrorFactory([] { throw ChannelError(u"Offline"_s, u"offline"_s, true); }) << true << u"Offline"_s;
        QTest::newRow("time limit") << ErrorFactory([] { throw ChannelTimeoutError(u"write"_s); }) << true
                                    << u"The service did not answer in time"_s;
        // Matches none of the casts, so it is not transient and its text comes from what().
        QTest::newRow("anything else") << ErrorFactory([] { throw std::runtime_error("disk full"); }) << false
                                       << u"disk full"_s;
    }

    void failuresAreToldApart()
    {
        QFETCH(ErrorFactory, raise);
        QFETCH(bool, transient);
        QFETCH(QString, message);
        // The exception is kept as a pointer because that is how the overload under test takes it,
        // and it also keeps the error's dynamic type for the second rethrow.
        std::exception_ptr caught;
        try {
            raise();
        } catch (...) {
            caught = std::current_exception();
        }
        QCOMPARE(isTransientFailure(caught), transient);
        if (!message.isEmpty()) {
            try {
                std::rethrow_exception(caught);
            } catch (const std::exception &error) {
                QCOMPARE(userFacingMessage(error), message);
            }
        }
    }

    void channelErrorsKeepMessageAndDescriptionApart()
    {
        const RejectedListenError error;
        QCOMPARE(userFacingMessage(error), u"The service rejected the listen"_s);
        QCOMPARE(describe(error), u"rejected: 400 invalid payload"_s);
        QCOMPARE(QString::fromUtf8(error.what()), u"rejected: 400 invalid payload"_s);
        // With no description given, the message fills in for it.
        QCOMPARE(ChannelError(u"Only a message"_s).description(), u"Only a message"_s);
    }
};

TUNESTEAD_TEST(ChannelErrorTest)
#include "channel_error_test.moc"
