#include "app/dependencies/open_url_client.h"

#include "kit/deps/unimplemented.h"

#include <QCoreApplication>
#include <QDesktopServices>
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
        QMetaObject::invokeMethod(
            app, [&] { opened = desktopOpen(url); }, Qt::BlockingQueuedConnection);
        return opened;
    } };
}

OpenURLClient OpenURLClient::liveValue()
{
    return live([](const QUrl &url) { return QDesktopServices::openUrl(url); });
}

OpenURLClient OpenURLClient::testValue()
{
    return { .open = unimplemented<bool(QUrl)>(QStringLiteral("OpenURLClient.open")) };
}

} // namespace tunestead
