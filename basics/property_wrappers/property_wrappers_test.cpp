/*
 * Tests three small value holders that adjust their contents as they are stored: Sorted keeps a
 * list in order, Lowercased and Trimmed change a text. Each is checked at creation and again after
 * a change, since both ways in must apply the same rule. For the two text types, equality is
 * checked on the stored form, and so is hashing for Lowercased.
 */
#include "basics/property_wrappers/lowercased.h"
#include "basics/property_wrappers/sorted.h"
#include "basics/property_wrappers/trimmed.h"
#include "testing/test_registry.h"

#include <QSet>
#include <QTest>

using namespace tunestead;

namespace {

struct Entry
{
    QString name;
    int rank = 0;
};

using SortedEntries = Sorted<Entry, int>;

// Entry has no equality operator, so the tests compare the ranks in list order instead.
QList<int> ranks(const SortedEntries &sorted)
{
    QList<int> values;
    for (const Entry &entry : sorted.wrappedValue())
        values.append(entry.rank);
    return values;
}

} // namespace

class PropertyWrappersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sortedAtCreation_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("descending") << int(SortedEntries::SortDirection::descending) << QList<int> { 3, 2, 1 };
        QTest::newRow("ascending") << int(SortedEntries::SortDirection::ascending) << QList<int> { 1, 2, 3 };
    }

    void sortedAtCreation()
    {
        QFETCH(int, direction);
        QFETCH(QList<int>, expected);
        // The input order 2, 3, 1 matches neither direction, so a missing sort fails both rows.
        const SortedEntries sorted(
            { { u"b"_qs, 2 }, { u"c"_qs, 3 }, { u"a"_qs, 1 } }, &Entry::rank, SortedEntries::SortDirection(direction));
        QCOMPARE(ranks(sorted), expected);
    }

    void sortedAgainOnEveryChange()
    {
        SortedEntries sorted(
            { { u"b"_qs, 2 }, { u"c"_qs, 3 }, { u"a"_qs, 1 } }, &Entry::rank, SortedEntries::SortDirection::descending);
        // The 5 is appended behind 3, 2, 1 and must come out first, which shows that modify()
        // sorts after the change.
        sorted.modify([](QList<Entry> &entries) { entries.append({ u"d"_qs, 5 }); });
        QCOMPARE(ranks(sorted), (QList<int> { 5, 3, 2, 1 }));
        sorted.setWrappedValue({ { u"x"_qs, 0 }, { u"y"_qs, 9 } });
        QCOMPARE(ranks(sorted), (QList<int> { 9, 0 }));
    }

    void sortedKeepsTheOrderOfEqualValues()
    {
        // The ranks 1, 1, 2 sort to "top", "first", "second". An unstable sort, or sorting upwards
        // and then reversing, could swap the two equal ones.
        const SortedEntries sorted({ { u"first"_qs, 1 }, { u"second"_qs, 1 }, { u"top"_qs, 2 } }, &Entry::rank,
            SortedEntries::SortDirection::descending);
        QCOMPARE(sorted.wrappedValue().at(1).name, u"first"_qs);
        QCOMPARE(sorted.wrappedValue().at(2).name, u"second"_qs);
    }

    void sortedByAComputedValue()
    {
        // The sort value comes from a member function here, not a data member; std::invoke in
        // Sorted accepts both.
        const Sorted<QString, qsizetype> sorted(
            { u"ccc"_qs, u"a"_qs, u"bb"_qs }, &QString::size, Sorted<QString, qsizetype>::SortDirection::ascending);
        QCOMPARE(sorted.wrappedValue(), (QList<QString> { u"a"_qs, u"bb"_qs, u"ccc"_qs }));
    }

    void lowercased_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("capitals") << u"LISTENBRAINZ"_qs << u"listenbrainz"_qs;
        QTest::newRow("mixed") << u"Sigur Rós"_qs << u"sigur rós"_qs;
    }

    void lowercased()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        Lowercased wrapper(text);
        QCOMPARE(wrapper.wrappedValue(), expected);
        // The capital X shows that the setter converts too.
        wrapper.setWrappedValue(text + u"X"_qs);
        QCOMPARE(wrapper.wrappedValue(), expected + u"x"_qs);
    }

    void trimmed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces and a line break") << u"  Intro \n"_qs << u"Intro"_qs;
        QTest::newRow("inner spaces stay") << u"\ta  b\r\n"_qs << u"a  b"_qs;
        // Nothing is left, and a null QString compares equal to an empty one.
        QTest::newRow("only whitespace") << u" \n "_qs << QString();
    }

    void trimmed()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        Trimmed wrapper(text);
        QCOMPARE(wrapper.wrappedValue(), expected);
        wrapper.setWrappedValue(u"\n"_qs + text + u" "_qs);
        QCOMPARE(wrapper.wrappedValue(), expected);
    }

    void equalStoredTextsAreEqual()
    {
        QCOMPARE(Lowercased(u"ABC"_qs), Lowercased(u"abc"_qs));
        QCOMPARE(Trimmed(u" abc"_qs), Trimmed(u"abc\n"_qs));
        QVERIFY(!(Trimmed(u"abc"_qs) == Trimmed(u"ABC"_qs)));
        // Both elements are stored as "a", so they compare equal and hash alike, and the set keeps
        // one.
        const QSet<Lowercased> set { Lowercased(u"A"_qs), Lowercased(u"a"_qs) };
        QCOMPARE(set.size(), 1);
    }
};

TUNESTEAD_TEST(PropertyWrappersTest)
#include "property_wrappers_test.moc"
