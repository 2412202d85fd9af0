/*
 * Checks both `describe` overloads. A data table feeds exception pointers to one, covering each of
 * its outcomes, and a separate test passes exceptions by reference to the other. The error type
 * defined here has different texts for `what()` and its description, so a mix-up of the two shows.
 */
#include "kit/async/error_description.h"
#include "testing/test_registry.h"

#include <QTest>

#include <stdexcept>

// Lets the test table hold `std::exception_ptr` as a column type.
Q_DECLARE_METATYPE(std::exception_ptr)

using namespace tunestead;

namespace {

// The usual shape: the user-facing text in what(), the log text apart.
class TwoTextError : public std::exception, public DescribedError
{
public:
    const char *what() const noexcept override { return "Could not reach the service."; }
    QString description() const override { return QStringLiteral("transport(timedOut) host=example.org"); }
};

} // namespace

class ErrorDescriptionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void describesWhatWasThrown_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("described error: its log text, not what()")
            << std::make_exception_ptr(TwoTextError()) << u"transport(timedOut) host=example.org"_qs;
        QTest::newRow("other exception: what()")
            << std::make_exception_ptr(std::runtime_error("disk full")) << u"disk full"_qs;
        // An int doesn't derive from `std::exception`, so it ends in the catch-all branch.
        QTest::newRow("not an exception") << std::make_exception_ptr(42) << u"unknown error"_qs;
        QTest::newRow("nothing thrown") << std::exception_ptr() << u"no error"_qs;
    }

    void describesWhatWasThrown()
    {
        // The fetched names must match the column names declared in the data function.
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, text);
        QCOMPARE(describe(error), text);
    }

    void describesAnExceptionReference()
    {
        const TwoTextError described;
        QCOMPARE(describe(static_cast<const std::exception &>(described)), u"transport(timedOut) host=example.org"_qs);
        QCOMPARE(describe(std::logic_error("bad state")), u"bad state"_qs);
    }
};

TUNESTEAD_TEST(ErrorDescriptionTest)
#include "error_description_test.moc"
