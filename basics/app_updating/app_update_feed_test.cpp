/*
 * Runs the feed evaluation over a table of documents and running versions. The rows cover a newer
 * version, versions that are not newer, and documents refused for their format, their version or
 * their page. The refusal messages are compared word for word, so a changed wording has to be
 * changed here too.
 */
#include "basics/app_updating/app_update_feed.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

// Lets the outcome travel in a QVariant, as the test table's columns need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(tunestead::AppUpdateFeed::Outcome)

class AppUpdateFeedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void evaluate_data()
    {
        const QUrl page(u"https://tunestead.org/releases/2.2.0"_qs);
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("current");
        QTest::addColumn<AppUpdateFeed::Outcome>("expected");
        QTest::newRow("newer version") << QByteArray(
            "{\"version\":\"2.2.0\",\"page\":\"https://tunestead.org/releases/2.2.0\"}")
                                       << u"2.1.0"_qs << AppUpdateFeed::Outcome(AppUpdate { u"2.2.0"_qs, page });
        // As text, "2.10" would sort before "2.9.1"; as numbers it is newer. The outcome carries
        // the version as the feed wrote it, "2.10".
        QTest::newRow("numeric, not text order")
            << QByteArray("{\"version\":\"2.10\",\"page\":\"https://tunestead.org/releases/2.2.0\"}") << u"2.9.1"_qs
            << AppUpdateFeed::Outcome(AppUpdate { u"2.10"_qs, page });
        QTest::newRow("same version") << QByteArray(
            "{\"version\":\"2.1.0\",\"page\":\"https://tunestead.org/releases/2.2.0\"}")
                                      << u"2.1.0"_qs << AppUpdateFeed::Outcome(AppUpdateFeed::UpToDate {});
        // 2.1 has no third number and compares as lower than 2.1.0, so it is not offered as an
        // update.
        QTest::newRow("same version, fewer parts")
            << QByteArray("{\"version\":\"2.1\",\"page\":\"https://tunestead.org/releases/2.2.0\"}") << u"2.1.0"_qs
            << AppUpdateFeed::Outcome(AppUpdateFeed::UpToDate {});
        QTest::newRow("older version") << QByteArray(
            "{\"version\":\"1.9\",\"page\":\"https://tunestead.org/releases/2.2.0\"}")
                                       << u"2.1.0"_qs << AppUpdateFeed::Outcome(AppUpdateFeed::UpToDate {});
        const auto noJSON
            = AppUpdateFeed::Outcome(AppUpdateFeed::Invalid { u"The update feed is not a JSON object."_qs });
        QTest::newRow("not JSON") << QByteArray("<rss/>") << u"2.1.0"_qs << noJSON;
        // An empty array parses without an error; it is the test for an object that refuses it.
        QTest::newRow("an array") << QByteArray("[]") << u"2.1.0"_qs << noJSON;
        const auto noVersion
            = AppUpdateFeed::Outcome(AppUpdateFeed::Invalid { u"The update feed names no valid version."_qs });
        // The page is fine here, but the version is looked at first.
        QTest::newRow("no version") << QByteArray("{\"page\":\"https://tunestead.org\"}") << u"2.1.0"_qs << noVersion;
        // Parsing stops before "-beta", and anything left over makes the version invalid.
        QTest::newRow("version with a suffix")
            << QByteArray("{\"version\":\"2.2.0-beta\",\"page\":\"https://tunestead.org\"}") << u"2.1.0"_qs
            << noVersion;
        // 2.2 without quotes is a JSON number, which reads as empty text instead of "2.2".
        QTest::newRow("version as a number")
            << QByteArray("{\"version\":2.2,\"page\":\"https://tunestead.org\"}") << u"2.1.0"_qs << noVersion;
        const auto noPage = AppUpdateFeed::Outcome(
            AppUpdateFeed::Invalid { u"The update feed names no web page for the new version."_qs });
        QTest::newRow("no page") << QByteArray("{\"version\":\"2.2.0\"}") << u"2.1.0"_qs << noPage;
        // The page is what the update box later opens, so only http and https may pass.
        QTest::newRow("page with another scheme")
            << QByteArray("{\"version\":\"2.2.0\",\"page\":\"javascript:alert(1)\"}") << u"2.1.0"_qs << noPage;
        QTest::newRow("file page") << QByteArray("{\"version\":\"2.2.0\",\"page\":\"file:///tmp/x\"}") << u"2.1.0"_qs
                                   << noPage;
    }

    void evaluate()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, current);
        QFETCH(AppUpdateFeed::Outcome, expected);
        // The comparison covers the kind of outcome as well as its fields, so the right refusal
        // with another message fails too.
        QVERIFY(AppUpdateFeed::evaluate(document, current) == expected);
    }
};

TUNESTEAD_TEST(AppUpdateFeedTest)
#include "app_update_feed_test.moc"
