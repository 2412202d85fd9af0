#pragma once

#include "basics/app_updating/app_update_client.h"
#include "basics/app_updating/app_update_feed.h"
#include "kit/async/cancellation.h"
#include "kit/async/clock.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace tunestead {

/// What the updater asks of the application.
class AppUpdaterDelegate
{
public:
    virtual ~AppUpdaterDelegate() = default;
    /// A check found a version newer than the running one.
    virtual void didFindValidUpdate(const AppUpdate &update) = 0;
    /// The keys of the system profile the updater may send with a check.
    virtual QStringList allowedSystemProfileKeys() const = 0;
};

/// The questions the updater's on-screen part may ask; nothing is asked of it at present.
class AppUpdaterUserDriverDelegate
{
public:
    virtual ~AppUpdaterUserDriverDelegate() = default;
};

/// The software updater: checks the feed named by the "appUpdateFeedURL" setting (empty turns
/// checks off) once when started and every 24 hours after, and on demand. It sends no system
/// profile. Main thread only.
class AppUpdater : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::hours checkInterval { 24 };

    /// Does not start checking; `startUpdater()` does. Client and clock come from the
    /// dependency container when the updater is made.
    AppUpdater(AppUpdaterDelegate *delegate, AppUpdaterUserDriverDelegate *userDriverDelegate, QString currentVersion,
        QObject *parent = nullptr);
    ~AppUpdater() override;

    /// Starts the automatic checks; a second call does nothing.
    void startUpdater();
    bool isStarted() const { return m_started; }

    /// A check the user asked for: its outcome is shown, an update also reported to the
    /// delegate. `sender` is the control that asked, if any.
    void checkForUpdates(QObject *sender);

    /// One check without anything shown; an update is reported to the delegate.
    QCoro::Task<AppUpdateFeed::Outcome> checkInBackground();

private:
    static QCoro::Task<void> runAutomaticChecks(
        QPointer<AppUpdater> updater, std::shared_ptr<Clock> clock, CancellationToken token);
    static QCoro::Task<void> runUserCheck(QPointer<AppUpdater> updater);
    QCoro::Task<AppUpdateFeed::Outcome> check(CancellationToken token);

    AppUpdaterDelegate *m_delegate;
    AppUpdaterUserDriverDelegate *m_userDriverDelegate;
    QString m_currentVersion;
    AppUpdateClient m_client;
    std::shared_ptr<Clock> m_clock;
    CancellationSource m_lifetime;
    bool m_started = false;
};

} // namespace tunestead
