/*
 * Checks that decode() falls back to the given default instead of throwing, first for a plain
 * number, then for lists of texts.
 */
#include "basics/encoding_extensions/encoding_extensions.h"
#include "testing/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace tunestead;

class EncodingExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeWithDefault_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("expected");
        // The default is -1, which no row contains, so a fallback cannot be mistaken for a decoded
        // value. The text "12" is not parsed as a number, and 1.5 is not cut down to 1.
        QTest::newRow("present") << QByteArray(R"({"plays":12})") << 12;
        QTest::newRow("absent") << QByteArray(R"({"other":12})") << -1;
        QTest::newRow("null") << QByteArray(R"({"plays":null})") << -1;
        QTest::newRow("wrong type") << QByteArray(R"({"plays":"12"})") << -1;
        QTest::newRow("fraction") << QByteArray(R"({"plays":1.5})") << -1;
    }

    void decodeWithDefault()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, expected);
        const QJsonObject container = QJsonDocument::fromJson(json).object();
        QCOMPARE(decode<int>(container, u"plays"_qs, -1), expected);
    }

    void decodeNestedTypes()
    {
        const QJsonObject container = QJsonDocument::fromJson(R"({"tags":["a","b"],"broken":["a",1]})").object();
        QCOMPARE(decode<QStringList>(container, u"tags"_qs, {}), (QStringList { u"a"_qs, u"b"_qs }));
        // One element of the wrong type spoils the whole list: the default comes back, not a
        // shortened list with just "a".
        QCOMPARE(decode<QStringList>(container, u"broken"_qs, { u"default"_qs }), QStringList { u"default"_qs });
    }
};

TUNESTEAD_TEST(EncodingExtensionsTest)
#include "encoding_extensions_test.moc"
