#include "app/channels/web_service/web_service_support.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;
using namespace Qt::StringLiterals;

class WebServiceSupportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serviceAddresses_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // empty: an invalid URL, never sent

        const QString submit = u"/1/submit-listens"_s;
        QTest::newRow("plain") << u"https://good.example"_s << submit << u"https://good.example/1/submit-listens"_s;
        QTest::newRow("slash and white space at the end")
            << u" https://good.example/api/ "_s << submit << u"https://good.example/api/1/submit-listens"_s;
        QTest::newRow("an empty fragment") << u"https://good.example#"_s << submit << QString();
        QTest::newRow("a query") << u"https://good.example?a b=c%26d"_s << submit << QString();
        QTest::newRow("a fragment after a path") << u"https://good.example/api#/x"_s << submit << QString();
        QTest::newRow("encoded dots climb a segment")
            << u"https://good.example/api/%2e%2e/lb"_s << submit << u"https://good.example/lb/1/submit-listens"_s;
        QTest::newRow("encoded dots in capitals")
            << u"https://good.example/api/%2E%2E"_s << submit << u"https://good.example/1/submit-listens"_s;
        QTest::newRow("nothing climbs above the root")
            << u"http://[::1]:8080/%2e%2e/../x"_s << submit << u"http://[::1]:8080/x/1/submit-listens"_s;
        QTest::newRow("a dot segment") << u"https://good.example/./api/."_s << submit
                                       << u"https://good.example/api/1/submit-listens"_s;
        QTest::newRow("an encoded slash is no separator")
            << u"https://good.example/a%2Fb"_s << submit << u"https://good.example/a%2Fb/1/submit-listens"_s;
    }

    void serviceAddresses()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        const QUrl url = serviceURL(base, path);
        if (expected.isEmpty()) {
            QVERIFY2(!url.isValid(), qPrintable(url.toString()));
            QVERIFY(!isServiceBaseAddress(base.trimmed()));
            return;
        }
        QVERIFY(isServiceBaseAddress(base.trimmed()));
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    }

    void reportableOrigins_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("origin");

        QTest::newRow("host") << u"https://lb.example.org/api"_s << u"https://lb.example.org"_s;
        QTest::newRow("IPv6 keeps its brackets") << u"http://[::1]"_s << u"http://[::1]"_s;
        QTest::newRow("IPv6 with a port") << u"http://[fd00::5]:8080/lb"_s << u"http://[fd00::5]"_s;
        QTest::newRow("user, port and query dropped")
            << u"https://user:secret@lb.example.org:8443/p?token=x"_s << u"https://lb.example.org"_s;
        QTest::newRow("no host") << u"https://"_s << QString();
    }

    void reportableOrigins()
    {
        QFETCH(QString, base);
        QFETCH(QString, origin);
        QCOMPARE(reportableOrigin(base), origin);
    }
};

TUNESTEAD_TEST(WebServiceSupportTest)
#include "web_service_support_test.moc"
