#pragma once

#include "basics/app_updating/app_update_feed.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"
#include "kit/http/http_session.h"
#include "kit/settings/setting_key.h"

#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tunestead {

/// How the software-update front reaches the outside (dependency "appUpdateClient"): the feed
/// over HTTP and the user's answers on screen. In tests every operation reports an
/// unimplemented call unless set.
struct AppUpdateClient
{
    /// The feed document at the address; throws when it cannot be fetched (a transport error,
    /// or a status outside 200 to 299).
    std::function<QCoro::Task<QByteArray>(QUrl, CancellationToken)> fetchFeed;
    /// Offers the update found by a check the user asked for.
    std::function<void(AppUpdate)> showUpdateFound;
    /// Tells the user the running version (given) is the newest.
    std::function<void(QString)> showUpToDate;
    /// Tells the user why the check failed.
    std::function<void(QString)> showUpdateError;

    static constexpr const char *dependencyName = "appUpdateClient";
    static AppUpdateClient liveValue();
    static AppUpdateClient testValue();

    /// The feed fetch over `session`.
    static std::function<QCoro::Task<QByteArray>(QUrl, CancellationToken)> fetchingWith(HttpSession session);
};

/// The clock automatic update checks are scheduled on (dependency "appUpdateClock").
struct AppUpdateClock
{
    using Value = std::shared_ptr<Clock>;
    static constexpr const char *dependencyName = "appUpdateClock";
    static Value liveValue();
    static Value testValue();
};

/// The address of the update feed; empty (the default) turns update checks off.
SettingKey<QString> appUpdateFeedURLKey();

} // namespace tunestead
