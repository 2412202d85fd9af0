// The widget program: reads the record the application shares, plays its timeline in a small
// window on the desktop and reloads when the application rewrites the shared suite.
#include "basics/view_extensions/unshown_changes.h"
#include "basics/view_extensions/window_roles.h"
#include "kit/settings/application_paths.h"
#include "kit/settings/settings.h"
#include "widget/desktop_widget_window.h"
#include "widget/now_playing_provider.h"
#include "widget/shared_suite_watcher.h"
#include "widget/widget_place.h"
#include "widget/widget_timeline_runner.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    using namespace tunestead;
    QApplication app(argc, argv);
    installWindowRoles();
    installUnshownChangeFilter();
    QApplication::setApplicationName(NowPlayingWidget::displayName());
    QApplication::setApplicationVersion(QStringLiteral(TUNESTEAD_VERSION));
    QApplication::setOrganizationDomain(u"tunestead.org"_s);
    QApplication::setDesktopFileName(QStringLiteral(TUNESTEAD_BUNDLE_ID ".widget"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(TUNESTEAD_BUNDLE_ID)));

    QCommandLineParser parser;
    parser.setApplicationDescription(NowPlayingWidget::description());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption size(
        u"size"_s, u"The widget's size: small or medium (default: the one last chosen, else small)."_s, u"size"_s);
    parser.addOption(size);
    // Prints and exits by itself for --help, --version and unknown options, so the name, version
    // and description must be set before it.
    parser.process(app);
    // Stays empty without --size, which leaves the choice to startingFamily(); an unknown name
    // ends the program with status 2 before the settings are created.
    std::optional<WidgetFamily> asked;
    if (parser.isSet(size)) {
        asked = NowPlayingWidget::familyNamed(parser.value(size));
        if (!asked) {
            std::fprintf(stderr, "Unknown size \"%s\": use small or medium.\n", qPrintable(parser.value(size)));
            return 2;
        }
    }

    const QString suite = ApplicationPaths::sharedSuiteFilePath();
    // Declared before the window and so destroyed after it: the window keeps a pointer to these
    // settings and writes places and chosen sizes through it.
    const std::unique_ptr<Settings> places = Settings::createFile(WidgetPlace::settingsFilePath());
    WidgetTimelineRunner runner { NowPlayingProvider(NowPlayingProvider::Environment::live()) };
    SharedSuiteWatcher watcher(suite);
    DesktopWidgetWindow window(WidgetPlace::startingFamily(*places, asked), WidgetLinkOpener::live());
    QObject::connect(&runner, &WidgetTimelineRunner::entryChanged, &window, &DesktopWidgetWindow::setEntry);
    QObject::connect(&watcher, &SharedSuiteWatcher::suiteChanged, &runner, &WidgetTimelineRunner::reload);
    // The connections come first, so a change signalled by this reload is not missed. The entry is
    // then also handed over directly, so the window has one before it is shown even if no signal
    // came.
    runner.reload();
    window.setEntry(runner.entry());

    // The constructor has fixed the window's size by now, which placeFrom() needs to fit the
    // window onto a screen.
    window.placeFrom(*places);
    window.show();
    return app.exec();
}
