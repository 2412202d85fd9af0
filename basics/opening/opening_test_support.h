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
    client.openURL = [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    };
    scope.set<OpeningClient>(client);
}

} // namespace tunestead::testing
