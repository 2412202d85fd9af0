/*
 * Covers both ways of writing a dictionary: exact bytes for the compact intent file, a parsed
 * comparison for the pretty-printed text. One table of values that JSON cannot hold is then run
 * through both functions, since each must throw for them.
 */
#include "basics/codable_extensions/json_coding.h"
#include "basics/dictionary_extensions/dictionary_extensions.h"
#include "testing/test_registry.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace tunestead;

class DictionaryExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toIntentFileHoldsCompactJSON_data()
    {
        QTest::addColumn<QString>("filename");
        // Tells a missing filename from an empty one: an optional holding QString() would still
        // count as given.
        QTest::addColumn<bool>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << u"track.json"_qs << true << u"track.json"_qs;
        QTest::newRow("no name") << QString() << false << u"intent-data"_qs;
    }

    void toIntentFileHoldsCompactJSON()
    {
        QFETCH(QString, filename);
        QFETCH(bool, given);
        QFETCH(QString, expected);
        // The keys are listed out of order and expected sorted in the output. The empty QVariant
        // must appear as null, and 3 must stay an integer.
        const QVariantMap dictionary { { u"title"_qs, u"Intro"_qs }, { u"plays"_qs, 3 }, { u"liked"_qs, true },
            { u"album"_qs, QVariant() }, { u"tags"_qs, QStringList { u"a"_qs, u"b"_qs } },
            { u"nested"_qs, QVariantMap { { u"rating"_qs, 4.5 } } } };
        const IntentFile file = toIntentFile(dictionary, given ? std::optional(filename) : std::nullopt);
        QCOMPARE(file.filename, expected);
        QCOMPARE(file.type.name(), u"application/json"_qs);
        QCOMPARE(file.data,
            QByteArray(
                R"({"album":null,"liked":true,"nested":{"rating":4.5},"plays":3,"tags":["a","b"],"title":"Intro"})"));
    }

    void toJSONStringIsPrettyPrinted()
    {
        const QString json = toJSONString({ { u"title"_qs, u"Intro"_qs }, { u"plays"_qs, 3 } });
        QVERIFY(json.contains(u'\n'));
        // Parsing the text back compares content only, so the width of the indentation can change
        // without breaking the test.
        QCOMPARE(QJsonDocument::fromJson(json.toUtf8()).object(),
            (QJsonObject { { u"title"_qs, u"Intro"_qs }, { u"plays"_qs, 3 } }));
    }

    void valuesJSONCannotRepresentAreReported_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("date") << QVariant(QDateTime::currentDateTimeUtc());
        QTest::newRow("bytes") << QVariant(QByteArray("raw"));
        // Unlike the other rows this one has a type JSON knows, a double, and fails for its value
        // alone.
        QTest::newRow("not a number") << QVariant(std::numeric_limits<double>::quiet_NaN());
        // The list starts with a valid number and hides a URL behind it, so the error has to come
        // out of the nested conversion.
        QTest::newRow("nested inside a list") << QVariant(QVariantList { 1, QVariant(QUrl(u"https://x.org"_qs)) });
    }

    void valuesJSONCannotRepresentAreReported()
    {
        QFETCH(QVariant, value);
        const QVariantMap dictionary { { u"value"_qs, value } };
        QVERIFY_THROWS_EXCEPTION(JsonEncodingError, toIntentFile(dictionary));
        QVERIFY_THROWS_EXCEPTION(JsonEncodingError, toJSONString(dictionary));
    }
};

TUNESTEAD_TEST(DictionaryExtensionsTest)
#include "dictionary_extensions_test.moc"
