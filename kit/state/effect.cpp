#include "kit/state/effect.h"

#include <QLoggingCategory>

#include <mutex>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcFeature, TUNESTEAD_BUNDLE_ID ".Feature")

struct FailureLogging
{
    std::mutex mutex;
    EffectFailureLogger logger;
};

FailureLogging &failureLogging()
{
    static FailureLogging instance;
    return instance;
}
} // namespace

EffectFailureLogger setEffectFailureLogger(EffectFailureLogger logger)
{
    std::lock_guard lock(failureLogging().mutex);
    return std::exchange(failureLogging().logger, std::move(logger));
}

void logEffectFailure(const EffectFailure &failure)
{
    EffectFailureLogger logger;
    {
        std::lock_guard lock(failureLogging().mutex);
        logger = failureLogging().logger;
    }
    if (logger) {
        logger(failure);
        return;
    }
    qCWarning(lcFeature).noquote() << failure.category + u": 🔴 " + failure.message + failure.error;
}

QString errorDescription(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace tunestead
