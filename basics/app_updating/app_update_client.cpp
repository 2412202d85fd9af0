/*
 * Builds the live and test forms of the update client and of its clock, and the setting that holds
 * the feed address. The live client gets the feed with an HTTP GET and answers the user with
 * message boxes that open without blocking the caller. The test client reports each call as
 * unimplemented, and the test clock is a TestClock, so a test has to put in the operations it
 * expects to be used.
 */
#include "basics/app_updating/app_update_client.h"

#include "basics/app_details/app_details.h"
#include "basics/custom_views/alert_icon.h"
#include "basics/opening/opening.h"
#include "basics/view_extensions/alert_focus.h"
#include "kit/deps/dependency_scope.h"
#include "kit/deps/unimplemented.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

namespace tunestead {

namespace {

using namespace std::chrono_literals;

// Returns a box that is not yet open and has no buttons: the caller adds them and then calls
// open(). The box deletes itself when closed, so nobody may keep the pointer beyond that.
QMessageBox *messageBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::NoButton, QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    describeAlertIcon(box);
    keepAlertFocusOnItsButtons(box);
    giveFocusBackAfterAlert(box);
    return box;
}

void showUpdateFoundOnScreen(const AppUpdate &update)
{
    QMessageBox *box
        = messageBox(QMessageBox::Information, QCoreApplication::translate("AppUpdateClient", "Software Update"),
            QCoreApplication::translate("AppUpdateClient", "%1 %2 is available. You have %3.")
                .arg(AppDetails::name(), update.version, AppDetails::version()));
    QPushButton *open
        = box->addButton(QCoreApplication::translate("AppUpdateClient", "Open Download Page"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Close);
    // The page is copied because `update` is a reference that may be gone by the time of the
    // click. The opening client is likewise looked up now, while the box is built, not when the
    // button is pressed.
    QObject::connect(open, &QPushButton::clicked, box,
        [opening = dependency<OpeningClient>(), page = update.page] { Opening::open(page, opening); });
    // open() returns at once, so the coroutine that shows the box is not held up in a nested event
    // loop.
    box->open();
}

void showTextOnScreen(QMessageBox::Icon icon, const QString &text)
{
    QMessageBox *box = messageBox(icon, QCoreApplication::translate("AppUpdateClient", "Software Update"), text);
    box->addButton(QMessageBox::Ok);
    box->open();
}

// A plain function, so the coroutine keeps its own copies of the arguments.
QCoro::Task<QByteArray> fetchFeedWith(HttpSession session, QUrl url, CancellationToken token)
{
    HttpRequestOptions options;
    options.cancellation = token;
    const HttpRequest request = HttpRequest::get(url);
    const HttpResponse response = co_await session.send(request, options);
    // An error page must not reach the feed parser as if it were a feed. A 503, for example,
    // throws "The update feed answered with status 503.", which the updater puts behind its own
    // introduction.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw std::runtime_error(
            QStringLiteral("The update feed answered with status %1.").arg(response.statusCode).toStdString());
    co_return response.body;
}

} // namespace

std::function<QCoro::Task<QByteArray>(QUrl, CancellationToken)> AppUpdateClient::fetchingWith(HttpSession session)
{
    // The lambda only starts the coroutine. Were it one itself, `session` would live in the
    // closure, not in the coroutine's frame, and would dangle if the closure went away during a
    // request.
    return [session](QUrl url, CancellationToken token) { return fetchFeedWith(session, url, token); };
}

AppUpdateClient AppUpdateClient::liveValue()
{
    // Static, because the session made with it goes on being used after this function has
    // returned.
    static LiveClock clock;
    return {
        fetchingWith(makeHTTPSession(20s, clock)),
        showUpdateFoundOnScreen,
        [](QString version) {
            showTextOnScreen(QMessageBox::Information,
                QCoreApplication::translate("AppUpdateClient", "%1 %2 is the newest version.")
                    .arg(AppDetails::name(), version));
        },
        [](QString message) { showTextOnScreen(QMessageBox::Warning, message); },
    };
}

AppUpdateClient AppUpdateClient::testValue()
{
    return {
        unimplemented<QCoro::Task<QByteArray>(QUrl, CancellationToken)>(QStringLiteral("AppUpdateClient.fetchFeed")),
        unimplemented<void(AppUpdate)>(QStringLiteral("AppUpdateClient.showUpdateFound")),
        unimplemented<void(QString)>(QStringLiteral("AppUpdateClient.showUpToDate")),
        unimplemented<void(QString)>(QStringLiteral("AppUpdateClient.showUpdateError")),
    };
}

AppUpdateClock::Value AppUpdateClock::liveValue()
{
    return std::make_shared<LiveClock>();
}

AppUpdateClock::Value AppUpdateClock::testValue()
{
    // Makes a new clock on each call, so a test that wants to advance the time has to set an
    // instance it holds itself.
    return std::make_shared<TestClock>();
}

SettingKey<QString> appUpdateFeedURLKey()
{
    return { QStringLiteral("appUpdateFeedURL"), QString() };
}

} // namespace tunestead
