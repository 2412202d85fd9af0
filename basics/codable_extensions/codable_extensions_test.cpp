/*
 * Checks the way from values to JSON text and back, including what must be refused. Song stands
 * for a type of our own: its toJson and fromJson plug into JsonCoding, which the encoder and
 * decoder then use. Separate tables test the conversion to 64-bit integers at its limits, once
 * from JSON numbers and once from doubles. Functions ending in _data supply the rows for the test
 * of the same name.
 */
#include "basics/codable_extensions/codable_extensions.h"
#include "basics/codable_extensions/json_decoder.h"
#include "testing/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace tunestead;

// addColumn and QFETCH carry the value through Qt's meta-type system, which has to know this type.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

struct Song
{
    QString title;
    int plays = 0;
    std::optional<QString> album;
    double rating = 0;

    QJsonValue toJson() const
    {
        QJsonObject object { { u"title"_qs, title }, { u"plays"_qs, plays }, { u"rating"_qs, rating } };
        // Without an album the key is left out, not written as null. Decoding gives no value
        // again, because decodeValue accepts an absent key for an optional.
        if (album)
            object.insert(u"album"_qs, *album);
        return object;
    }
    static Song fromJson(const QJsonValue &json)
    {
        // Rejects anything but an object before a key is looked up, so that error names no key.
        const QJsonObject object = JsonCoding<QJsonObject>::decode(json);
        // Braces evaluate from left to right, so with several bad fields the error names the first
        // in the order title, plays, album, rating.
        return Song { decodeValue<QString>(object, u"title"_qs), decodeValue<int>(object, u"plays"_qs),
            decodeValue<std::optional<QString>>(object, u"album"_qs), decodeValue<double>(object, u"rating"_qs) };
    }
    // Compares `rating` exactly, so round-trip tests need a number such as 4.5 that binary holds
    // without rounding.
    bool operator==(const Song &) const = default;
};

} // namespace

class CodableExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toJSONWithSortedKeysKeepsTheFormattingOnTheEncoder()
    {
        JsonEncoder encoder;
        const QMap<QString, int> counts { { u"zebra"_qs, 1 }, { u"apple"_qs, 2 }, { u"mango"_qs, 3 } };
        const auto json = toJSON(counts, encoder, JsonEncoder::OutputFormat::sortedKeys);
        QCOMPARE(json, std::optional<QString>(uR"({"apple":2,"mango":3,"zebra":1})"_qs));
        // The flag was only an argument to toJSON, yet it must still be set on the encoder after
        // the call.
        QCOMPARE(encoder.outputFormatting, JsonEncoder::OutputFormatting(JsonEncoder::OutputFormat::sortedKeys));
    }

    void toJSONWithoutFormattingLeavesTheEncoderAlone()
    {
        JsonEncoder encoder;
        encoder.outputFormatting = JsonEncoder::OutputFormat::prettyPrinted;
        const auto json = toJSON(QStringList { u"a"_qs }, encoder);
        QVERIFY(json);
        // A line break in the output shows that the formatting set beforehand was used, not just
        // left in place.
        QVERIFY(json->contains(u'\n'));
        QCOMPARE(encoder.outputFormatting, JsonEncoder::OutputFormatting(JsonEncoder::OutputFormat::prettyPrinted));
    }

    void toJSONLogsAnEncodingErrorAndGivesNoValue_data()
    {
        QTest::addColumn<double>("number");
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    }

    void toJSONLogsAnEncodingErrorAndGivesNoValue()
    {
        QFETCH(double, number);
        JsonEncoder encoder;
        // Must come before the call that logs. The test also fails if no matching message arrives,
        // so this line checks the logging itself.
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(u"^Error encoding to JSON: The number .+ cannot be written as JSON\\.$"_qs));
        QCOMPARE(toJSON(Song { u"Intro"_qs, 1, std::nullopt, number }, encoder), std::nullopt);
    }

    void bareValuesAtTheTop_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("number") << QJsonValue(42) << QByteArray("42");
        // The inner quotes must be escaped: the five characters a "b" become nine bytes of JSON,
        // outer quotes included.
        QTest::newRow("text") << QJsonValue(u"a \"b\""_qs) << QByteArray("\"a \\\"b\\\"\"");
        QTest::newRow("true") << QJsonValue(true) << QByteArray("true");
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QByteArray("null");
    }

    void bareValuesAtTheTop()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, json);
        QCOMPARE(JsonEncoder().write(value), json);
        QCOMPARE(JsonDecoder::read(json), value);
    }

    void aRecordRoundTrips()
    {
        const Song song { u"Intro"_qs, 3, u"Debut"_qs, 4.5 };
        const QByteArray json = JsonEncoder().encode(song);
        // The keys come out in sorted order although toJson lists the title first and adds the
        // album last.
        QCOMPARE(json, QByteArray(R"({"album":"Debut","plays":3,"rating":4.5,"title":"Intro"})"));
        QCOMPARE(JsonDecoder().decode<Song>(json), song);
        QCOMPARE(JsonDecoder().decode<Song>(R"({"plays":3,"rating":4.5,"title":"Intro"})").album, std::nullopt);
    }

    void decodingRejectsWhatDoesNotFit_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Holds a fragment that must occur in the error text, not necessarily the whole message.
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("{\"title\":") << u"The data is not valid JSON"_qs;
        // A bare 1 would be valid at the top, so it is the text after it that must be refused.
        QTest::newRow("two values") << QByteArray("1, 2") << u"The data is not valid JSON"_qs;
        QTest::newRow("empty") << QByteArray() << u"The data is not valid JSON"_qs;
        QTest::newRow("missing key") << QByteArray(R"({"plays":3,"rating":1})")
                                     << u"No value for the key \"title\"."_qs;
        // The full message shows both layers: decodeValue puts the key in front of the reason
        // given by the integer decoder.
        QTest::newRow("fraction for an integer")
            << QByteArray(R"({"title":"a","plays":2.5,"rating":1})")
            << u"The value for the key \"plays\" is not valid: The number 2.5 is not an integer."_qs;
        // 3000000000 is whole and fits 64 bits, so it passes the first check and fails only
        // against the int maximum of 2147483647.
        QTest::newRow("integer too large")
            << QByteArray(R"({"title":"a","plays":3000000000,"rating":1})") << u"does not fit the integer type"_qs;
        QTest::newRow("text for a number")
            << QByteArray(R"({"title":"a","plays":"3","rating":1})") << u"Expected an integer but found a text."_qs;
        QTest::newRow("array for an object") << QByteArray("[]") << u"Expected an object but found an array."_qs;
    }

    void wholeNumbersAreCheckedBeforeTheyAreConverted_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<qint64>>("expected");
        constexpr qint64 largest = std::numeric_limits<qint64>::max();
        constexpr qint64 smallest = std::numeric_limits<qint64>::min();
        QTest::newRow("small") << QByteArray("[42]") << std::optional<qint64>(42);
        QTest::newRow("negative") << QByteArray("[-42]") << std::optional<qint64>(-42);
        QTest::newRow("with a zero fraction") << QByteArray("[42.0]") << std::optional<qint64>(42);
        QTest::newRow("with an exponent") << QByteArray("[4.2e1]") << std::optional<qint64>(42);
        // This is 2^53 + 1, which a double would round to 9007199254740992. The row fails if the
        // value goes through a double.
        QTest::newRow("beyond 2^53, to the last digit")
            << QByteArray("[9007199254740993]") << std::optional<qint64>(9007199254740993);
        QTest::newRow("the largest") << QByteArray("[9223372036854775807]") << std::optional(largest);
        // The smallest value equals the marker that jsonWholeNumber uses for failure, so this row
        // takes its second route, through the double.
        QTest::newRow("the smallest") << QByteArray("[-9223372036854775808]") << std::optional(smallest);
        QTest::newRow("the smallest, as a double")
            << QByteArray("[-9.223372036854775808e18]") << std::optional(smallest);
        // One more than the largest qint64, so it must give no value and not wrap round or stop at
        // the limit.
        QTest::newRow("2^63") << QByteArray("[9223372036854775808]") << std::optional<qint64>();
        QTest::newRow("huge") << QByteArray("[1e300]") << std::optional<qint64>();
        QTest::newRow("negative huge") << QByteArray("[-1e300]") << std::optional<qint64>();
        QTest::newRow("a fraction") << QByteArray("[0.75]") << std::optional<qint64>();
        QTest::newRow("a negative fraction") << QByteArray("[-0.75]") << std::optional<qint64>();
        QTest::newRow("text") << QByteArray(R"(["42"])") << std::optional<qint64>();
        QTest::newRow("null") << QByteArray("[null]") << std::optional<qint64>();
    }

    void wholeNumbersAreCheckedBeforeTheyAreConverted()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<qint64>, expected);
        // The number is wrapped in an array and taken out again. Malformed text would also end as
        // no value here, so rows that expect none must still be valid JSON.
        const QJsonValue value = QJsonDocument::fromJson(json).array().at(0);
        QCOMPARE(jsonWholeNumber(value), expected);
    }

    void wholeNumbersOfDoubles_data()
    {
        QTest::addColumn<double>("number");
        QTest::addColumn<std::optional<qint64>>("expected");
        constexpr double infinity = std::numeric_limits<double>::infinity();
        // Negative zero is whole and in range, and as an integer it loses its sign.
        QTest::newRow("negative zero") << -0.0 << std::optional<qint64>(0);
        QTest::newRow("2^53") << 9007199254740992.0 << std::optional<qint64>(9007199254740992);
        // The range is not symmetrical: -2^63 is the smallest qint64, while 2^63 in the next row
        // is already one too large.
        QTest::newRow("-2^63") << -9223372036854775808.0 << std::optional(std::numeric_limits<qint64>::min());
        QTest::newRow("2^63") << 9223372036854775808.0 << std::optional<qint64>();
        QTest::newRow("huge") << 2e32 << std::optional<qint64>();
        QTest::newRow("a fraction") << 0.5 << std::optional<qint64>();
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << std::optional<qint64>();
        QTest::newRow("infinity") << infinity << std::optional<qint64>();
        QTest::newRow("negative infinity") << -infinity << std::optional<qint64>();
    }

    void wholeNumbersOfDoubles()
    {
        QFETCH(double, number);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(wholeNumber(number), expected);
    }

    void decodingRejectsWhatDoesNotFit()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        try {
            JsonDecoder().decode<Song>(json);
            QFAIL("decoding succeeded");
        } catch (const JsonDecodingError &error) {
            // On failure the actual description is printed, which shows how it differs from the
            // expected fragment.
            QVERIFY2(error.description().contains(message), qPrintable(error.description()));
        }
    }
};

TUNESTEAD_TEST(CodableExtensionsTest)
#include "codable_extensions_test.moc"
