#pragma once

#include "basics/app_updating/app_updater.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

namespace tunestead {

/// The application's one front to the software updater: creates and starts it, forwards the
/// "Check for Updates …" command, answers the updater's questions, and publishes whether an
/// update has been found. Main thread only.
class AppUpdateManager : public QObject, public AppUpdaterDelegate, public AppUpdaterUserDriverDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool isAppUpdateAvailable READ isAppUpdateAvailable NOTIFY isAppUpdateAvailableChanged)

public:
    /// Becomes `shared()`, then creates the updater and starts it.
    explicit AppUpdateManager(QObject *parent = nullptr);
    ~AppUpdateManager() override;

    /// The instance created last, while it lives; null before the first.
    static AppUpdateManager *shared();

    /// False until a check finds a valid update, then true until the process ends.
    bool isAppUpdateAvailable() const { return m_isAppUpdateAvailable; }

    /// The menu command: logs "Checking Appcast on demand" and checks on the user's behalf.
    void checkForUpdates(QObject *sender = nullptr);

    /// The updater, created on first use (without being started).
    AppUpdater &updaterController();

    void didFindValidUpdate(const AppUpdate &update) override;
    /// Only the operating-system version, whatever updater asks.
    QStringList allowedSystemProfileKeys() const override;

Q_SIGNALS:
    void isAppUpdateAvailableChanged(bool isAppUpdateAvailable);

private:
    bool m_isAppUpdateAvailable = false;
    AppUpdater *m_updaterController = nullptr;
};

} // namespace tunestead
