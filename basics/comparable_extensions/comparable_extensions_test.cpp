/*
 * Runs clamped() over a table of integers below, inside, above and on the edge of a range, then
 * over doubles and strings, as the template takes other ordered types too.
 */
#include "basics/comparable_extensions/comparable_extensions.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

class ComparableExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clampedIntegers_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        QTest::addColumn<int>("expected");
        QTest::newRow("above") << 5 << 1 << 3 << 3;
        QTest::newRow("below") << 0 << 1 << 3 << 1;
        QTest::newRow("inside") << 2 << 1 << 3 << 2;
        QTest::newRow("on the lower bound") << 1 << 1 << 3 << 1;
        // With both bounds at 4, -7 is raised to 4, while the 9 of the next row passes the raise
        // and is capped at 4.
        QTest::newRow("one-value range, below") << -7 << 4 << 4 << 4;
        QTest::newRow("one-value range, above") << 9 << 4 << 4 << 4;
    }

    void clampedIntegers()
    {
        QFETCH(int, value);
        QFETCH(int, lower);
        QFETCH(int, upper);
        QFETCH(int, expected);
        QCOMPARE(clamped(value, { lower, upper }), expected);
    }

    void clampedOtherComparables()
    {
        QCOMPARE(clamped(2.5, { 0.0, 1.0 }), 1.0);
        // Strings are ordered too: "m" sorts after "k", so the upper bound comes back.
        QCOMPARE(clamped(u"m"_qs, { u"a"_qs, u"k"_qs }), u"k"_qs);
    }
};

TUNESTEAD_TEST(ComparableExtensionsTest)
#include "comparable_extensions_test.moc"
