/*
 * Checks the text a sign-in shows for network failures. Each row pairs a ready-made `HttpError`
 * with the sentence expected, and the test body wraps the error in an exception pointer, as a
 * caller with a caught failure would. The rows cover a fixed sentence, certificate problems, and a
 * code that has no sentence of its own.
 */
#include "app/channels/web_service/sign_in_failure.h"
#include "kit/http/http_error.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

class SignInFailureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transportFailuresInTheUsersWords_data()
    {
        const QUrl url(u"https://lb.example.org/1/validate-token"_s);
        QTest::addColumn<HttpError>("error");
        QTest::addColumn<QString>("text");

        QTest::newRow("no connection") << HttpError::transport(UrlErrorCode::cannotConnectToHost, url)
                                       << u"Could not connect to the server."_s;
        QTest::newRow("expired certificate")
            << HttpError::certificate(
                   UrlErrorCode::serverCertificateHasBadDate, url, u"the certificate expired on 1 March 2021"_s)
            << u"The certificate expired on 1 March 2021 (lb.example.org)."_s;
        // Without a detail text, the wording comes from the error's own description, chosen by its
        // code.
        QTest::newRow("certificate for another host")
            << HttpError::certificate(UrlErrorCode::serverCertificateWrongHost, url, {})
            << u"The certificate is for another host (lb.example.org)."_s;
        QTest::newRow("certificate from an unknown authority")
            << HttpError::certificate(UrlErrorCode::serverCertificateUntrusted, url, {})
            << u"The certificate is issued by an authority this computer does not trust (lb.example.org)."_s;
        // This code has no case in the function under test, so the description comes through
        // unchanged: lower case at the start and no full stop, unlike the certificate rows.
        QTest::newRow("proxy asking for a password")
            << HttpError::proxy(UrlErrorCode::proxyAuthenticationRequired, u"proxy.lan:3128"_s, url)
            << u"the proxy proxy.lan:3128 asks for a password (lb.example.org)"_s;
    }

    void transportFailuresInTheUsersWords()
    {
        QFETCH(HttpError, error);
        QFETCH(QString, text);
        QCOMPARE(signInFailureDescription(std::make_exception_ptr(error)), text);
    }
};

TUNESTEAD_TEST(SignInFailureTest)
#include "sign_in_failure_test.moc"
