/*
 * Checks at compile time which types satisfy StaticSetupable, and at run time that generic code
 * constrained by it reaches the type's own setup().
 */
#include "basics/custom_protocols/static_setupable.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

namespace {

int setups = 0;

struct Configured
{
    static void setup() { ++setups; }
};

struct Unconfigured
{
};

struct SetupWithResult
{
    static int setup() { return 1; }
};

struct InstanceSetup
{
    void setup() { }
};

// A type without its own setup() is rejected when compiling, not when running.
static_assert(StaticSetupable<Configured>);
static_assert(!StaticSetupable<Unconfigured>);
// The call itself compiles here; it is the int result that fails the void requirement.
static_assert(!StaticSetupable<SetupWithResult>);
// A non-static setup() cannot be called as T::setup(), so the requirement is not met.
static_assert(!StaticSetupable<InstanceSetup>);

template<StaticSetupable T> void setUpType()
{
    T::setup();
}

} // namespace

class StaticSetupableTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aConformingTypeRunsItsOwnSetup()
    {
        // The counter outlives a single test, so it is reset before counting.
        setups = 0;
        setUpType<Configured>();
        QCOMPARE(setups, 1);
    }
};

TUNESTEAD_TEST(StaticSetupableTest)
#include "static_setupable_test.moc"
