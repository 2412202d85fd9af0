/*
 * Supplies the application's scheme name and the MIME type derived from it, and queues work on the
 * thread of the QCoreApplication instance.
 */
#include "app/url_scheme_handling/url_scheme.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tunestead {

QString URLScheme::name()
{
    return QStringLiteral("tunestead-beta");
}

QString URLScheme::mimeType()
{
    return u"x-scheme-handler/" + name();
}

void URLScheme::onMainThread(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace tunestead
