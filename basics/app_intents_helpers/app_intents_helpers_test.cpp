/*
 * Checks how the raw text of an enumeration case is converted to a 64-bit integer and to a double.
 * Each row hands its text over through a thread-local variable that the test enumeration's
 * rawValue() returns, so a single case can carry whatever text a row needs. Text that does not
 * convert as a whole is expected to give zero, not an error.
 */
#include "basics/app_intents_helpers/app_intents_helpers.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

namespace {

// Stands for an enumeration whose cases carry arbitrary raw texts.
enum class Level
{
    value
};
// rawValue() receives only the case, so a row's text has to reach it this way; a test sets it just
// before it converts.
thread_local QString currentRawValue;
QString rawValue(Level)
{
    return currentRawValue;
}
static_assert(DoubleAppEnum<Level> && IntAppEnum<Level>);

enum class Plain
{
    one
};
// Plain has no rawValue() overload, so the concept has to turn it down at compile time.
static_assert(!AppEnum<Plain>);

} // namespace

class AppIntentsHelpersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void intValue_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("plain") << u"42"_qs << qint64(42);
        QTest::newRow("plus sign") << u"+42"_qs << qint64(42);
        QTest::newRow("minus sign") << u"-42"_qs << qint64(-42);
        // The top of the qint64 range, 2^63 - 1. The row "beyond 64 bits" is one higher and
        // expects 0, neither clamped nor wrapped.
        QTest::newRow("largest") << u"9223372036854775807"_qs << qint64(9223372036854775807);
        QTest::newRow("leading space") << u" 42"_qs << qint64(0);
        QTest::newRow("trailing space") << u"42 "_qs << qint64(0);
        QTest::newRow("fraction") << u"4.2"_qs << qint64(0);
        QTest::newRow("empty") << QString() << qint64(0);
        QTest::newRow("sign only") << u"-"_qs << qint64(0);
        QTest::newRow("beyond 64 bits") << u"9223372036854775808"_qs << qint64(0);
        QTest::newRow("non-ASCII digits") << u"٤٢"_qs << qint64(0);
    }

    void intValue()
    {
        QFETCH(QString, raw);
        QFETCH(qint64, expected);
        currentRawValue = raw;
        // Qualified, because inside the class the slot of the same name hides the function under
        // test.
        QCOMPARE(tunestead::intValue(Level::value), expected);
    }

    void doubleValue_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<double>("expected");
        QTest::newRow("decimal") << u"2.5"_qs << 2.5;
        QTest::newRow("negative with exponent") << u"-1e3"_qs << -1000.0;
        QTest::newRow("integer") << u"7"_qs << 7.0;
        QTest::newRow("letters") << u"abc"_qs << 0.0;
        QTest::newRow("empty") << QString() << 0.0;
        QTest::newRow("surrounding space") << u" 2.5"_qs << 0.0;
        QTest::newRow("trailing garbage") << u"2.5x"_qs << 0.0;
    }

    void doubleValue()
    {
        QFETCH(QString, raw);
        QFETCH(double, expected);
        currentRawValue = raw;
        QCOMPARE(tunestead::doubleValue(Level::value), expected);
    }
};

TUNESTEAD_TEST(AppIntentsHelpersTest)
#include "app_intents_helpers_test.moc"
