#include "basics/error_tracking/error_handler.h"
#include "testing/test_registry.h"

#include <QTest>

#include <stdexcept>

using namespace tunestead;

namespace {

class RecordingHandler : public ErrorHandler
{
public:
    void handle(const std::exception &error, const QVariantMap &metadata) const override
    {
        texts << QString::fromUtf8(error.what());
        contexts << metadata;
    }
    mutable QStringList texts;
    mutable QList<QVariantMap> contexts;
};

} // namespace

class ErrorHandlerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportsTheErrorWithItsContext()
    {
        const auto handler = std::make_shared<RecordingHandler>();
        const QVariantMap context { { u"operation"_qs, u"fetchPending"_qs } };
        reportError(handler, std::make_exception_ptr(std::runtime_error("locked")), context);
        QCOMPARE(handler->texts, QStringList { u"locked"_qs });
        QCOMPARE(handler->contexts, QList<QVariantMap> { context });
    }

    void reportsNothingWithoutAnExceptionOrHandler()
    {
        const auto handler = std::make_shared<RecordingHandler>();
        reportError(handler, std::exception_ptr(), {});
        reportError(handler, std::make_exception_ptr(7), {});
        QVERIFY(handler->texts.isEmpty());
        reportError(nullptr, std::make_exception_ptr(std::runtime_error("locked")), {}); // must not crash
    }
};

TUNESTEAD_TEST(ErrorHandlerTest)
#include "error_handler_test.moc"
