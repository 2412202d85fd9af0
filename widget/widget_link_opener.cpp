/*
 * Builds the function that passes a clicked link on, either by starting a program with the link or
 * through the desktop. live() chooses between the two once, when it is called, and not again for
 * each click. The returned function owns copies of the program path and environment, so it can
 * outlive the call that made it.
 */
#include "widget/widget_link_opener.h"

#include "basics/opening/opening.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcOpener, TUNESTEAD_BUNDLE_ID ".widget.WidgetLinkOpener", QtInfoMsg)
}

WidgetLinkOpener WidgetLinkOpener::launching(QString program, QProcessEnvironment environment)
{
    return { [program = std::move(program), environment = std::move(environment)](const QUrl &url) {
        QProcess launch;
        launch.setProgram(program);
        // Fully encoded, so spaces and non-ASCII characters travel as percent escapes in the
        // single argument.
        launch.setArguments({ url.toString(QUrl::FullyEncoded) });
        launch.setProcessEnvironment(environment);
        launch.setStandardInputFile(QProcess::nullDevice());
        launch.setStandardOutputFile(QProcess::nullDevice());
        // Success means that the process started; it says nothing of what the program then does
        // with the link.
        if (!launch.startDetached()) {
            qCWarning(lcOpener).noquote() << "Could not start" << program << launch.errorString();
            return false;
        }
        return true;
    } };
}

WidgetLinkOpener WidgetLinkOpener::live()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(u"tunestead"_s);
    if (QFileInfo(beside).isExecutable())
        return launching(beside);
    // The desktop's answer comes later: a link nothing opened is told to the user there.
    return { [](const QUrl &url) {
        // Returns true without waiting, so here true means only that the desktop was asked.
        Opening::open(url);
        return true;
    } };
}

} // namespace tunestead
