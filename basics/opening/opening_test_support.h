#pragma once

#include "basics/opening/opening.h"
#include "kit/deps/dependency_scope.h"

#include <QList>
#include <QUrl>

namespace tunestead::testing {

/// Sets an opening client in `scope` that keeps every URL it is asked to open in `opened` and
/// answers that it opened it; its other operations are the test value's.
inline void recordOpenedURLs(DependencyScope &scope, QList<QUrl> &opened)
{
    OpeningClient client = OpeningClient::testValue();
    client.openURL = [&opened](const QUrl &url) -> QCoro::Task<bool> {
        opened.append(url);
        co_return true;
    };
    scope.set<OpeningClient>(client);
}

/// A desktop that opens nothing: every URL it is asked to open goes to `asked` and is refused,
/// and each one the user is told about goes to `told`.
inline void refuseToOpenURLs(DependencyScope &scope, QList<QUrl> &asked, QList<QUrl> &told)
{
    OpeningClient client = OpeningClient::testValue();
    client.openURL = [&asked](const QUrl &url) -> QCoro::Task<bool> {
        asked.append(url);
        co_return false;
    };
    client.showUnopened = [&told](const QUrl &url, const QString &) { told.append(url); };
    scope.set<OpeningClient>(client);
}

} // namespace tunestead::testing
