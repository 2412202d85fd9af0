/*
 * Checks the update feed in a background loop, once at start and then at a fixed interval, and
 * whenever the user asks. Both ways go through check(), which reads the address, fetches and
 * evaluates the document and tells the delegate of an update. The loop only logs a failure, while
 * the user's check shows its outcome on screen. The coroutines can outlast the updater, so they
 * watch it through a QPointer and end when the destructor cancels the token they share.
 */
#include "basics/app_updating/app_updater.h"

#include "kit/async/error_description.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependency_scope.h"
#include "kit/settings/settings.h"

#include <QLoggingCategory>
#include <QPointer>

#include <optional>

namespace tunestead {

namespace {

Q_LOGGING_CATEGORY(lcAppUpdater, TUNESTEAD_BUNDLE_ID ".AppUpdater")

} // namespace

// The client and the clock are looked up here, so a dependency set later does not reach this
// updater.
AppUpdater::AppUpdater(AppUpdaterDelegate *delegate, AppUpdaterUserDriverDelegate *userDriverDelegate,
    QString currentVersion, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_userDriverDelegate(userDriverDelegate)
    , m_currentVersion(std::move(currentVersion))
    , m_client(dependency<AppUpdateClient>())
    , m_clock(dependency<AppUpdateClock>())
{
}

AppUpdater::~AppUpdater()
{
    // Ends the loop's sleep and running fetches, which hold tokens from this source.
    m_lifetime.cancel();
}

void AppUpdater::startUpdater()
{
    // A second call would start a second loop and double the automatic checks.
    if (m_started)
        return;
    m_started = true;
    spawn(runAutomaticChecks(this, m_clock, m_lifetime.token()), QStringLiteral("AppUpdater.automaticChecks"));
}

void AppUpdater::checkForUpdates(QObject *)
{
    spawn(runUserCheck(this), QStringLiteral("AppUpdater.checkForUpdates"));
}

// Tells the delegate of an update but shows nothing. The caller gets CancelledError if the updater
// is destroyed during the fetch.
QCoro::Task<AppUpdateFeed::Outcome> AppUpdater::checkInBackground()
{
    return check(m_lifetime.token());
}

QCoro::Task<AppUpdateFeed::Outcome> AppUpdater::check(CancellationToken token)
{
    // Read on each check, so a changed address counts from the next one.
    const QString address = Settings::standard().value(appUpdateFeedURLKey()).trimmed();
    const QUrl feed(address, QUrl::StrictMode);
    // Tested ahead of validity, because an empty QUrl is invalid too and would get the wrong
    // message.
    if (address.isEmpty())
        co_return AppUpdateFeed::Invalid { tr("Checking for updates is off: no update feed is set.") };
    if (!feed.isValid() || (feed.scheme() != u"https" && feed.scheme() != u"http"))
        co_return AppUpdateFeed::Invalid { tr("The update feed address is not a web address.") };

    // Kept in this frame: the updater may go away while the request runs.
    const AppUpdateClient client = m_client;
    const QString currentVersion = m_currentVersion;
    QPointer<AppUpdater> self = this;
    QByteArray document;
    std::optional<QString> failure;
    try {
        document = co_await client.fetchFeed(feed, token);
    } catch (const CancelledError &) {
        // Passed on as it is, so that a check that was ended does not turn into a failure message.
        throw;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (failure)
        co_return AppUpdateFeed::Invalid { tr("The update feed could not be fetched: %1").arg(*failure) };
    const AppUpdateFeed::Outcome outcome = AppUpdateFeed::evaluate(document, currentVersion);
    // `this` may be gone after the wait, so from there on only locals and the guarded pointer are
    // used.
    if (self && self->m_delegate) {
        if (const auto *update = std::get_if<AppUpdate>(&outcome))
            self->m_delegate->didFindValidUpdate(*update);
    }
    co_return outcome;
}

QCoro::Task<void> AppUpdater::runAutomaticChecks(
    QPointer<AppUpdater> updater, std::shared_ptr<Clock> clock, CancellationToken token)
{
    while (updater && !token.isCancelled()) {
        // With no feed set, automatic checks are off; the setting is read again each time.
        if (!Settings::standard().value(appUpdateFeedURLKey()).trimmed().isEmpty()) {
            std::optional<AppUpdateFeed::Outcome> outcome;
            try {
                auto pending = updater->check(token);
                outcome = co_await pending;
            } catch (const CancelledError &) {
                // The updater went away.
            }
            // No outcome means the check was cancelled, and the loop ends with it.
            if (!outcome)
                co_return;
            if (const auto *invalid = std::get_if<AppUpdateFeed::Invalid>(&*outcome))
                qCInfo(lcAppUpdater, "Automatic update check: %s", qUtf8Printable(invalid->message));
        }
        // Sleeps even when no feed is set, so an address entered later is picked up at the next
        // round. The result is false when the token is cancelled.
        const bool slept = co_await clock->sleep(checkInterval, token);
        if (!slept)
            co_return;
    }
}

QCoro::Task<void> AppUpdater::runUserCheck(QPointer<AppUpdater> updater)
{
    if (!updater)
        co_return;
    // Copied before the wait, so that showing the outcome does not depend on the updater's
    // members.
    const AppUpdateClient client = updater->m_client;
    const QString currentVersion = updater->m_currentVersion;
    std::optional<AppUpdateFeed::Outcome> checked;
    try {
        auto pending = updater->check(updater->m_lifetime.token());
        checked = co_await pending;
    } catch (const CancelledError &) {
        // The updater went away.
    }
    // Once the updater is gone, nothing more is shown to the user.
    if (!checked || !updater)
        co_return;
    const AppUpdateFeed::Outcome &outcome = *checked;
    if (const auto *update = std::get_if<AppUpdate>(&outcome)) {
        client.showUpdateFound(*update);
    } else if (std::holds_alternative<AppUpdateFeed::UpToDate>(outcome)) {
        client.showUpToDate(currentVersion);
    } else {
        const QString message = std::get<AppUpdateFeed::Invalid>(outcome).message;
        // A warning here, because the user is waiting for an answer; the automatic loop logs the
        // same outcome as information.
        qCWarning(lcAppUpdater, "Update check failed: %s", qUtf8Printable(message));
        client.showUpdateError(message);
    }
}

} // namespace tunestead

#include "moc_app_updater.cpp"
