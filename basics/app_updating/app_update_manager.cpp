/*
 * Owns the software updater and links it to the rest of the application. The constructor makes the
 * object the shared instance and starts the updater, which calls back through the delegate
 * methods. An update reported that way raises a flag that nothing here lowers again.
 */
#include "basics/app_updating/app_update_manager.h"

#include "basics/app_details/app_details.h"
#include "basics/diagnosing/diagnostics_manager.h"

#include <QLoggingCategory>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcAppUpdateManager, TUNESTEAD_BUNDLE_ID ".AppUpdateManager")

QPointer<AppUpdateManager> &sharedInstance()
{
    // A QPointer turns null when its manager is destroyed, so shared() does not return a dangling
    // pointer.
    static QPointer<AppUpdateManager> instance;
    return instance;
}

} // namespace

AppUpdateManager::AppUpdateManager(QObject *parent)
    : QObject(parent)
{
    // Comes first because the check at start can report an update before startUpdater() returns.
    sharedInstance() = this;
    updaterController().startUpdater();
}

AppUpdateManager::~AppUpdateManager()
{
    // The updater goes first: it must not call back into a half-destroyed manager.
    delete m_updaterController;
    m_updaterController = nullptr;
}

AppUpdateManager *AppUpdateManager::shared()
{
    return sharedInstance();
}

AppUpdater &AppUpdateManager::updaterController()
{
    // The manager is delegate, user driver delegate and parent of the updater in one.
    if (!m_updaterController)
        m_updaterController = new AppUpdater(this, this, AppDetails::version(), this);
    return *m_updaterController;
}

void AppUpdateManager::checkForUpdates(QObject *sender)
{
    const QString message = QStringLiteral("Checking Appcast on demand");
    DiagnosticsManager::log(message, QStringLiteral(__FILE__), QStringLiteral("checkForUpdates(_:)"), __LINE__);
    qCInfo(lcAppUpdateManager, "%s", qUtf8Printable(message));
    updaterController().checkForUpdates(sender);
}

void AppUpdateManager::didFindValidUpdate(const AppUpdate &)
{
    // Later checks find the same update again; without this each of them would send the signal
    // anew.
    if (m_isAppUpdateAvailable)
        return;
    m_isAppUpdateAvailable = true;
    Q_EMIT isAppUpdateAvailableChanged(true);
}

QStringList AppUpdateManager::allowedSystemProfileKeys() const
{
    return { QStringLiteral("osVersion") };
}

} // namespace tunestead

#include "moc_app_update_manager.cpp"
