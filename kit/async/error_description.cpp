/*
 * Turns exceptions into log text; the pointer overload unwraps its exception and hands it to the
 * reference overload.
 */
#include "kit/async/error_description.h"

namespace tunestead {

QString describe(const std::exception &error)
{
    if (const auto *described = dynamic_cast<const DescribedError *>(&error))
        return described->description();
    return QString::fromUtf8(error.what());
}

QString describe(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("no error");
    // Rethrowing gives access to the stored exception, whose type the pointer hides.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return describe(failure);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace tunestead
