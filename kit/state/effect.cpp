/*
 * Sends effect failures to one process-wide logger, swapped and read under a mutex, or to the
 * warning log while none is set.
 */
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
        // Copied under the lock and called after it is released, so a logger that calls
        // setEffectFailureLogger() or logs another failure does not deadlock.
        std::lock_guard lock(failureLogging().mutex);
        logger = failureLogging().logger;
    }
    if (logger) {
        logger(failure);
        return;
    }
    qCWarning(lcFeature).noquote() << failure.category + u": 🔴 " + failure.message + failure.error;
}

} // namespace tunestead
