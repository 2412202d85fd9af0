#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>

namespace tunestead {

/// Hands the widget's deep link to the application.
struct WidgetLinkOpener
{
    /// True when the link was handed on.
    std::function<bool(const QUrl &)> open;

    /// Runs `program` (the `tunestead` program) with the link as its one argument, detached and
    /// without a shell: a running Tunestead takes the link over and the launch ends; otherwise
    /// that launch becomes the application and opens the link.
    static WidgetLinkOpener launching(
        QString program, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    /// The `tunestead` program installed beside this one when it is there; else the desktop's
    /// handler of the link's scheme through `Opening`, which tells the user when nothing opened it.
    static WidgetLinkOpener live();
};

} // namespace tunestead
