/*
 * Checks, once for true and once for false, that the binding made from a bool keeps its value.
 */
#include "basics/bool_extensions/bool_extensions.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

class BoolExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toBindingReadsTheValueAndIgnoresWrites_data()
    {
        QTest::addColumn<bool>("value");
        QTest::newRow("true") << true;
        QTest::newRow("false") << false;
    }

    void toBindingReadsTheValueAndIgnoresWrites()
    {
        QFETCH(bool, value);
        const Binding<bool> binding = toBinding(value);
        QCOMPARE(binding.value(), value);
        // Writing the opposite value would expose a stored write: in the "true" row, false is
        // written and true must still be read.
        binding.setValue(!value);
        QCOMPARE(binding.value(), value);
    }
};

TUNESTEAD_TEST(BoolExtensionsTest)
#include "bool_extensions_test.moc"
