#pragma once

#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace tunestead {

/// The dependency `actionFailureClient`: how a failed per-track command of the tray menu reaches
/// the user (a desktop notification) and error tracking. Live: the shared `NotificationService`
/// and the error-tracking client; the test value reports both calls as unimplemented.
struct ActionFailureClient
{
    /// A plain notification; never throws.
    std::function<QCoro::Task<void>(QString title, QString body)> postNotification;
    /// Hands the error and its context ("Custom Metadata") to error tracking; never throws.
    std::function<void(std::exception_ptr error, QVariantMap metadata)> handleError;

    static constexpr const char *dependencyName = "actionFailureClient";
    static ActionFailureClient liveValue();
    static ActionFailureClient testValue();
};

} // namespace tunestead
