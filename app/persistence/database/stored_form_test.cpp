/*
 * Checks how StoredForm writes field values and what it accepts when reading them. writtenForms
 * compares stored() with the exact expected column value, and columnRoundTrip sends values through
 * a real SQLite column and back. The remaining tests hand StoredValues directly to the readers,
 * covering older or looser forms that must read and malformed ones that must throw
 * RecordDecodingError. The functions ending in Column, json() and describe() are not called
 * directly here.
 */
#include "app/persistence/database/record_decoding_error.h"
#include "app/persistence/database/stored_form.h"
#include "testing/temporary_data_folder.h"
#include "testing/test_registry.h"
#include "testing/test_values.h"

#include <QTest>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

using namespace tunestead;
using testing::utc;

// Lets QTest's data tables and QFETCH carry the two variant types.
Q_DECLARE_METATYPE(tunestead::StoredValue)
Q_DECLARE_METATYPE(tunestead::FieldValue)

namespace {

// Contains letters as well as digits, so the upper-case and lower-case rows of uuidReading really
// differ.
const QUuid kUuid = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

} // namespace

// Qt Test runs private slots as tests. A slot with the same name plus "_data" runs first and fills
// a table, and the test is then repeated for its rows.
class StoredFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writtenForms_data()
    {
        QTest::addColumn<FieldValue>("field");
        QTest::addColumn<StoredValue>("stored");

        QTest::newRow("uuid as its 16 bytes") << FieldValue(kUuid) << StoredValue(kUuid.toRfc4122());
        QTest::newRow("date with milliseconds")
            << FieldValue(utc(2025, 3, 1, 14, 5, 9, 123)) << StoredValue(QStringLiteral("2025-03-01 14:05:09.123"));
        // The zone is 7200 seconds ahead of UTC, so 16:05 becomes 14:05. The 7 milliseconds also
        // show the padding to "007".
        QTest::newRow("date in another zone is written in UTC")
            << FieldValue(QDateTime(QDate(2025, 3, 1), QTime(16, 5, 9, 7), QTimeZone(7200)))
            << StoredValue(QStringLiteral("2025-03-01 14:05:09.007"));
        // One millisecond before the epoch, where the day and the rest of the day are negative
        // until dateText corrects them.
        QTest::newRow("date before 1970")
            << FieldValue(utc(1969, 12, 31, 23, 59, 59, 999)) << StoredValue(QStringLiteral("1969-12-31 23:59:59.999"));
        // The last day of a year counted from March, the edge of the calendar arithmetic.
        QTest::newRow("leap day") << FieldValue(utc(2024, 2, 29, 0, 0, 0))
                                  << StoredValue(QStringLiteral("2024-02-29 00:00:00.000"));
        QTest::newRow("true as 1") << FieldValue(true) << StoredValue(qint64(1));
        QTest::newRow("false as 0") << FieldValue(false) << StoredValue(qint64(0));
        QTest::newRow("integer") << FieldValue(qint64(-42)) << StoredValue(qint64(-42));
        QTest::newRow("real") << FieldValue(213.5) << StoredValue(213.5);
        QTest::newRow("text") << FieldValue(QStringLiteral("Ünïcode")) << StoredValue(QStringLiteral("Ünïcode"));
        QTest::newRow("web address keeps its escapes")
            << FieldValue(QUrl(QStringLiteral("https://example.com/a%20b?q=1")))
            << StoredValue(QStringLiteral("https://example.com/a%20b?q=1"));
        // The keys are given as b, a and must come out as a, b.
        QTest::newRow("map sorted and compact") << FieldValue(
            TextMap { { QStringLiteral("b"), QStringLiteral("2") }, { QStringLiteral("a"), QStringLiteral("1") } })
                                                << StoredValue(QStringLiteral("{\"a\":\"1\",\"b\":\"2\"}"));
        QTest::newRow("empty map") << FieldValue(TextMap {}) << StoredValue(QStringLiteral("{}"));
        // Covers the quote, the newline, the backslash and a control character that has no short
        // escape.
        QTest::newRow("map with characters JSON escapes")
            << FieldValue(TextMap { { QStringLiteral("k\"ey"), QStringLiteral("line\nbreak\\ \x01") } })
            << StoredValue(QStringLiteral("{\"k\\\"ey\":\"line\\nbreak\\\\ \\u0001\"}"));
        QTest::newRow("no value as NULL") << FieldValue() << StoredValue();
        QTest::newRow("invalid date as NULL") << FieldValue(QDateTime()) << StoredValue();
    }

    void writtenForms()
    {
        QFETCH(FieldValue, field);
        QFETCH(StoredValue, stored);
        // Variants are equal only if they hold the same alternative, so this checks the storage
        // class too: an integer 1 would not match a real 1.0.
        QCOMPARE(StoredForm::stored(field), stored);
    }

    // Every form goes through a real column and back.
    void columnRoundTrip_data()
    {
        QTest::addColumn<FieldValue>("field");
        QTest::newRow("uuid") << FieldValue(kUuid);
        QTest::newRow("date") << FieldValue(utc(2025, 3, 1, 14, 5, 9, 123));
        QTest::newRow("boolean") << FieldValue(true);
        // 2^40 does not fit in 32 bits, so a narrowed bind or read would show.
        QTest::newRow("integer") << FieldValue(qint64(1) << 40);
        // Exactly representable in binary, which the exact comparison of the variants relies on.
        QTest::newRow("real") << FieldValue(0.25);
        // The emoji is a surrogate pair in UTF-16 and four bytes in UTF-8, so it tests the
        // conversion both ways.
        QTest::newRow("text") << FieldValue(QStringLiteral("with 'quotes' and emoji 🎵"));
        QTest::newRow("web address") << FieldValue(QUrl(QStringLiteral("https://example.com/x?y=%C3%BC")));
        QTest::newRow("map") << FieldValue(TextMap { { QStringLiteral("autoPublish"), QStringLiteral("true") },
            { QStringLiteral("url"), QStringLiteral("https://a.b/c") } });
    }

    void columnRoundTrip()
    {
        QFETCH(FieldValue, field);
        // Declared before the database so that it is destroyed after it: locals go in reverse
        // order, and the file is closed before its folder goes away.
        testing::TemporaryDataFolder folder;
        SQLite::Database db(folder.filePath(QStringLiteral("forms.sqlite")).toStdString(),
            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A column without a declared type has no affinity, so SQLite keeps the storage class that
        // was bound. A TEXT column, for one, would turn the integers into text.
        db.exec("CREATE TABLE t (v)");
        SQLite::Statement insert(db, "INSERT INTO t (v) VALUES (?)");
        StoredForm::bindField(insert, 1, field);
        insert.exec();

        SQLite::Statement select(db, "SELECT v FROM t");
        // The column can be read only while the statement stands on a row.
        QVERIFY(select.executeStep());
        const StoredValue stored = StoredForm::columnValue(select.getColumn(0));
        QCOMPARE(stored, StoredForm::stored(field));

        // Visits the original field only for its type, which picks the matching reader; the value
        // itself comes from `stored`. The last branch is for an empty field, which the table does
        // not contain.
        const FieldValue back = std::visit(
            [&](const auto &v) -> FieldValue {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QUuid>)
                    return StoredForm::readUuid(stored);
                else if constexpr (std::is_same_v<T, QDateTime>)
                    return StoredForm::readDate(stored);
                else if constexpr (std::is_same_v<T, bool>)
                    return StoredForm::readBoolean(stored);
                else if constexpr (std::is_same_v<T, qint64>)
                    return StoredForm::readInteger(stored);
                else if constexpr (std::is_same_v<T, double>)
                    return StoredForm::readReal(stored);
                else if constexpr (std::is_same_v<T, QString>)
                    return StoredForm::readText(stored);
                else if constexpr (std::is_same_v<T, QUrl>)
                    return StoredForm::readUrl(stored);
                else if constexpr (std::is_same_v<T, TextMap>)
                    return StoredForm::readTextMap(stored);
                else
                    return FieldValue();
            },
            field);
        QCOMPARE(back, field);
    }

    void uuidReading_data()
    {
        QTest::addColumn<StoredValue>("stored");
        QTest::addColumn<bool>("valid");
        QTest::newRow("16-byte blob") << StoredValue(kUuid.toRfc4122()) << true;
        QTest::newRow("upper-case text") << StoredValue(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")) << true;
        QTest::newRow("lower-case text") << StoredValue(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")) << true;
        // This row and the next lie one byte either side of the only accepted length.
        QTest::newRow("15-byte blob") << StoredValue(kUuid.toRfc4122().left(15)) << false;
        QTest::newRow("17-byte blob") << StoredValue(kUuid.toRfc4122() + QByteArray(1, '\0')) << false;
        // QUuid::fromString would take the braces, but readUuid requires exactly 36 characters and
        // this text has 38.
        QTest::newRow("braced text") << StoredValue(QStringLiteral("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")) << false;
        QTest::newRow("text without hyphens")
            << StoredValue(QStringLiteral("E621E1F8C36C495A93FC0C247A3E6E5F")) << false;
        QTest::newRow("integer") << StoredValue(qint64(7)) << false;
        QTest::newRow("NULL") << StoredValue() << false;
    }

    void uuidReading()
    {
        QFETCH(StoredValue, stored);
        QFETCH(bool, valid);
        if (valid)
            QCOMPARE(StoredForm::readUuid(stored), kUuid);
        else
            QVERIFY_THROWS_EXCEPTION(RecordDecodingError, StoredForm::readUuid(stored));
    }

    void dateReading_data()
    {
        QTest::addColumn<StoredValue>("stored");
        QTest::addColumn<QDateTime>("expected"); // invalid = must fail
        // The instant 1740837909 seconds after the epoch, shared by the rows that spell it in
        // different ways.
        const QDateTime second = utc(2025, 3, 1, 14, 5, 9);
        QTest::newRow("written form") << StoredValue(QStringLiteral("2025-03-01 14:05:09.123"))
                                      << utc(2025, 3, 1, 14, 5, 9, 123);
        QTest::newRow("without fraction") << StoredValue(QStringLiteral("2025-03-01 14:05:09")) << second;
        QTest::newRow("one fraction digit")
            << StoredValue(QStringLiteral("2025-03-01 14:05:09.5")) << utc(2025, 3, 1, 14, 5, 9, 500);
        QTest::newRow("finer than milliseconds is dropped")
            << StoredValue(QStringLiteral("2025-03-01 14:05:09.123456")) << utc(2025, 3, 1, 14, 5, 9, 123);
        QTest::newRow("T and Z") << StoredValue(QStringLiteral("2025-03-01T14:05:09Z")) << second;
        QTest::newRow("epoch seconds as INTEGER") << StoredValue(second.toSecsSinceEpoch()) << second;
        // A quarter second is exact in a double of this size, so rounding to milliseconds gives
        // exactly 250.
        QTest::newRow("epoch seconds as REAL")
            << StoredValue(double(second.toSecsSinceEpoch()) + 0.25) << utc(2025, 3, 1, 14, 5, 9, 250);
        QTest::newRow("negative epoch") << StoredValue(qint64(-1)) << utc(1969, 12, 31, 23, 59, 59);
        QTest::newRow("month 13") << StoredValue(QStringLiteral("2025-13-01 14:05:09")) << QDateTime();
        // The day is within 1 to 31 but past the end of the month, as 2025 has no leap day.
        QTest::newRow("30 February") << StoredValue(QStringLiteral("2025-02-30 14:05:09")) << QDateTime();
        // Ten characters, short of the 19 that a date with its time needs.
        QTest::newRow("date only") << StoredValue(QStringLiteral("2025-03-01")) << QDateTime();
        QTest::newRow("trailing text") << StoredValue(QStringLiteral("2025-03-01 14:05:09 UTC")) << QDateTime();
        QTest::newRow("empty fraction") << StoredValue(QStringLiteral("2025-03-01 14:05:09.")) << QDateTime();
        QTest::newRow("words") << StoredValue(QStringLiteral("yesterday")) << QDateTime();
        // The bytes are digits, but a blob is not among the types readDate looks at.
        QTest::newRow("blob") << StoredValue(QByteArray("2025")) << QDateTime();
    }

    void dateReading()
    {
        QFETCH(StoredValue, stored);
        QFETCH(QDateTime, expected);
        if (expected.isValid()) {
            const QDateTime date = StoredForm::readDate(stored);
            QCOMPARE(date, expected);
            // QDateTime equality compares instants, so a local time for the same moment would pass
            // the line above; the UTC spec needs its own check.
            QCOMPARE(date.timeSpec(), Qt::UTC);
        } else {
            QVERIFY_THROWS_EXCEPTION(RecordDecodingError, StoredForm::readDate(stored));
        }
    }

    void textMapReading_data()
    {
        QTest::addColumn<StoredValue>("stored");
        QTest::addColumn<bool>("valid");
        QTest::newRow("any order and spacing")
            << StoredValue(QStringLiteral("{ \"b\" : \"2\",\n \"a\":\"1\" }")) << true;
        QTest::newRow("array") << StoredValue(QStringLiteral("[\"a\"]")) << false;
        // One value that is not a string rejects the whole map, although "b" is fine.
        QTest::newRow("number value") << StoredValue(QStringLiteral("{\"a\":1,\"b\":\"2\"}")) << false;
        QTest::newRow("not JSON") << StoredValue(QStringLiteral("a=1")) << false;
        QTest::newRow("integer column") << StoredValue(qint64(1)) << false;
    }

    void textMapReading()
    {
        QFETCH(StoredValue, stored);
        QFETCH(bool, valid);
        const TextMap expected { { QStringLiteral("a"), QStringLiteral("1") },
            { QStringLiteral("b"), QStringLiteral("2") } };
        if (valid)
            QCOMPARE(StoredForm::readTextMap(stored), expected);
        else
            QVERIFY_THROWS_EXCEPTION(RecordDecodingError, StoredForm::readTextMap(stored));
    }

    void otherKindsReject_data()
    {
        // Names the reader to call. otherKindsReject compares it with four names and sends
        // anything else to readUrl, so a misspelt kind would test the wrong reader.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<StoredValue>("stored");
        QTest::newRow("boolean from text") << QStringLiteral("boolean") << StoredValue(QStringLiteral("1"));
        QTest::newRow("integer from real") << QStringLiteral("integer") << StoredValue(1.5);
        QTest::newRow("integer from text") << QStringLiteral("integer") << StoredValue(QStringLiteral("3"));
        QTest::newRow("real from text") << QStringLiteral("real") << StoredValue(QStringLiteral("1.5"));
        QTest::newRow("text from integer") << QStringLiteral("text") << StoredValue(qint64(3));
        QTest::newRow("text from blob") << QStringLiteral("text") << StoredValue(QByteArray("x"));
        // An empty QString is still the text alternative of StoredValue, not NULL, so this reaches
        // the address check.
        QTest::newRow("web address from empty text") << QStringLiteral("url") << StoredValue(QString());
        QTest::newRow("web address that does not parse")
            << QStringLiteral("url") << StoredValue(QStringLiteral("http://exa mple.com/"));
    }

    void otherKindsReject()
    {
        QFETCH(QString, kind);
        QFETCH(StoredValue, stored);
        if (kind == u"boolean")
            QVERIFY_THROWS_EXCEPTION(RecordDecodingError, StoredForm::readBoolean(stored));
        else if (kind == u"integer")
            QVERIFY_THROWS_EXCEPTION(RecordDecodingError, StoredForm::readInteger(stored));
        else if (kind == u"real")
            QVERIFY_THROWS_EXCEPTION(RecordDecodingError, StoredForm::readReal(stored));
        else if (kind == u"text")
            QVERIFY_THROWS_EXCEPTION(RecordDecodingError, StoredForm::readText(stored));
        else
            QVERIFY_THROWS_EXCEPTION(RecordDecodingError, StoredForm::readUrl(stored));
    }

    // The conversions that are allowed, as a counterpart to otherKindsReject: an integer reads as
    // a real, and 7 counts as true just as 1 does.
    void realReadsIntegerAndBooleanAnyNonZero()
    {
        QCOMPARE(StoredForm::readReal(StoredValue(qint64(180))), 180.0);
        QCOMPARE(StoredForm::readBoolean(StoredValue(qint64(7))), true);
        QCOMPARE(StoredForm::readBoolean(StoredValue(qint64(0))), false);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so moc's output for it is included below, after
// the class definition it depends on.
TUNESTEAD_TEST(StoredFormTest)
#include "stored_form_test.moc"
