/*
 * Decides which addresses may leave the program and hands them to the desktop on the application
 * thread. The check and the change of thread both sit in live, so they hold for whichever opener
 * is passed in.
 */
#include "app/dependencies/open_url_client.h"

#include "basics/opening/opening.h"
#include "kit/deps/unimplemented.h"

#include <QCoreApplication>
#include <QThread>

namespace tunestead {

bool OpenURLClient::isOpenable(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    if (scheme == u"mailto")
        return !url.path().isEmpty();
    return false;
}

OpenURLClient OpenURLClient::live(std::function<bool(const QUrl &)> desktopOpen)
{
    return { .open = [desktopOpen = std::move(desktopOpen)](QUrl url) {
        if (!isOpenable(url))
            return false;
        auto *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            return desktopOpen(url);
        bool opened = false;
        // Blocking keeps the captured locals alive until the lambda has run. On the application
        // thread itself it would deadlock, hence the test above.
        QMetaObject::invokeMethod(
            app, [&] { opened = desktopOpen(url); }, Qt::BlockingQueuedConnection);
        return opened;
    } };
}

OpenURLClient OpenURLClient::liveValue()
{
    // Through `Opening`, which reads the desktop's answer and tells the user when nothing opened
    // the link; handed over is all that is known here.
    return live([](const QUrl &url) {
        Opening::open(url);
        return true;
    });
}

OpenURLClient OpenURLClient::testValue()
{
    return { .open = unimplemented<bool(QUrl)>(QStringLiteral("OpenURLClient.open")) };
}

} // namespace tunestead
