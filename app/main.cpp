// The application entry: one process per user, then the application object and its launch.
#include "app/lifecycle/main.h"
#include "app/lifecycle/desktop_integration.h"
#include "app/ui/main_window/x11_startup_notification.h"
#include "app/ui/menu_bar/menu_bar_menu.h"
#include "app/url_scheme_handling/url_scheme.h"
#include "kit/http/certificate_authorities.h"
#include "kit/settings/application_paths.h"
#include "platform/autostart/autostart_entry.h"
#include "platform/notifications/freedesktop_notification_center.h"
#include "platform/quit_signals/quit_signals.h"
#include "platform/single_instance/single_instance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QLoggingCategory>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build: the frames of the program's long-lived tasks (its refresh loops, the
// updater, the keychain's followers) are still suspended when it ends, by design; the tests that
// start it look for memory misused, not for those.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
#endif

namespace {

Q_LOGGING_CATEGORY(lcMain, TUNESTEAD_BUNDLE_ID ".Main")

/// The first argument that is a URL of the application's scheme; the desktop passes it as %u.
QUrl schemeURL(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == tunestead::URLScheme::name())
            return url;
    }
    return {};
}

int installDesktopIntegration()
{
    const auto result = tunestead::DesktopIntegration::installForUser(QCoreApplication::applicationFilePath());
    for (const QString &message : result.messages)
        std::printf("%s\n", qPrintable(message));
    return result.succeeded ? 0 : 1;
}

/// The token the launcher handed over, with which the running instance takes the focus: Wayland's
/// XDG_ACTIVATION_TOKEN, else an X11 launch's startup-notification id.
QString launchActivationToken()
{
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return token.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : token;
}

/// Why the launch ended, or why later ones cannot reach it, also where a user who clicked the
/// launcher looks: a desktop notification. Best effort: with no notification server, stderr alone
/// says it.
void tellTheDesktop(const QString &identifier, const QString &title, const QString &problem)
{
    tunestead::FreedesktopNotificationCenter notifications({ .appName = QStringLiteral(TUNESTEAD_APP_NAME),
        .desktopEntry = QStringLiteral(TUNESTEAD_BUNDLE_ID),
        .appIcon = QStringLiteral(TUNESTEAD_BUNDLE_ID) });
    // Built outside the co_await: GCC 12 destroys the braced request's strings there twice.
    const tunestead::UserNotificationRequest request { .identifier = identifier,
        .title = title,
        .body = problem.left(1).toUpper() + problem.mid(1),
        .imagePath = std::nullopt,
        .userInfo = {},
        .opensOnClick = false };
    const auto shown = [&notifications, &request]() -> QCoro::Task<QString> {
        try {
            co_await notifications.add(request);
        } catch (const tunestead::UserNotificationError &error) {
            co_return error.description();
        }
        co_return QString();
    };
    const QString failure = QCoro::waitFor(shown());
    if (!failure.isEmpty())
        qCInfo(lcMain).noquote() << "No desktop notification of" << title << u':' << failure;
}

} // namespace

int main(int argc, char **argv)
{
    // Read before Qt's X11 plugin takes DESKTOP_STARTUP_ID out of the environment.
    const QString activationToken = launchActivationToken();
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(TUNESTEAD_APP_NAME));
    QApplication::setApplicationVersion(QStringLiteral(TUNESTEAD_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tunestead.org"));
    QApplication::setDesktopFileName(QStringLiteral(TUNESTEAD_BUNDLE_ID));
    // The tray keeps the application running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tunestead/tunestead.svg")));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Recognizes the music playing around you."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption hidden(QStringLiteral("hidden"), QStringLiteral("Start without opening a window."));
    const QCommandLineOption install(QStringLiteral("install-desktop-integration"),
        QStringLiteral("Register Tunestead as the handler of its links for this user."));
    parser.addOption(hidden);
    parser.addOption(install);
    parser.addPositionalArgument(
        QStringLiteral("url"), QStringLiteral("A tunestead-beta: link to open."), QStringLiteral("[url]"));
    parser.process(app);

    if (parser.isSet(install))
        return installDesktopIntegration();

    // Before any connection: a self-hosted server's authority may be known only there.
    tunestead::addCertificateAuthoritiesFromEnvironment();

    const QUrl url = schemeURL(parser.positionalArguments());
    // The guard in the data folder keeps a second instance off the same database.
    tunestead::SingleInstance instance(tunestead::SingleInstance::defaultSocketPath(),
        QDir(tunestead::ApplicationPaths::dataFolder()).filePath(QStringLiteral("instance.lock")));
    instance.alsoAskAt(tunestead::SingleInstance::fallbackSocketPath());
    instance.alsoAskAt(tunestead::SingleInstance::olderVersionSocketPath());
    // Started again from the launcher, the running one shows its window; with --hidden, nothing.
    const auto withoutURL = parser.isSet(hidden) ? tunestead::SingleInstance::WithoutURL::stayHidden
                                                 : tunestead::SingleInstance::WithoutURL::reopen;
    // The launcher's token lets the running instance take the focus.
    const auto role = instance.claimOrForward(url, withoutURL, activationToken);
    // A launch that ends here shows no window: its startup sequence ends with it, unless the
    // running instance took the id over for a window it brings up.
    const bool handedOverStartupId = role == tunestead::SingleInstance::Role::Forwarded
        && !(url.isEmpty() && withoutURL == tunestead::SingleInstance::WithoutURL::stayHidden)
        && activationToken.toLatin1() == startupId;
    if (role != tunestead::SingleInstance::Role::Primary && !handedOverStartupId && !startupId.isEmpty()
        && QGuiApplication::platformName() == u"xcb")
        tunestead::x11::takeStartupId(nullptr, startupId, false);
    switch (role) {
    case tunestead::SingleInstance::Role::Forwarded:
        // The running instance has the URL (or the reopen) now.
        return 0;
    case tunestead::SingleInstance::Role::Failed:
        // Never a second instance on one database, and never an end without a word.
        std::fprintf(stderr, "Tunestead did not start: %s\n", qPrintable(instance.problem()));
        tellTheDesktop(QStringLiteral("notStarted"), QStringLiteral("Tunestead did not start"), instance.problem());
        return 1;
    case tunestead::SingleInstance::Role::Primary:
        if (!instance.isListening()) {
            qCWarning(lcMain).noquote() << "Links of later launches cannot reach this instance:" << instance.problem();
            // Said where the user sees it: a later launch would fail without a word of why.
            tellTheDesktop(QStringLiteral("unreachable"), tunestead::MenuBarMenu::unreachableText(),
                instance.problem());
        }
        break;
    }
    // The listening history, the log and the settings are the user's alone, also those an
    // earlier version left open to others.
    tunestead::ApplicationPaths::keepPrivateWithin(tunestead::ApplicationPaths::dataFolder());
    tunestead::ApplicationPaths::keepPrivateWithin(tunestead::ApplicationPaths::configFolder());
    // Settings shows the login item on while its entry exists; an entry an earlier build wrote
    // would start that build's path, so it is made to start this program.
    try {
        const tunestead::AutostartEntry entry(
            tunestead::AutostartEntry::defaultFolder(), QCoreApplication::applicationFilePath());
        if (entry.refresh())
            qCInfo(lcMain).noquote() << "The login item now starts" << QCoreApplication::applicationFilePath();
    } catch (const tunestead::AutostartError &error) {
        qCWarning(lcMain).noquote() << error.message();
    }

    // A logout or `kill` quits like the tray's Quit does; a second one ends the process at once.
    tunestead::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &tunestead::QuitSignals::quitRequested, &app, [](int signalNumber) {
        qCInfo(lcMain).noquote() << "Quitting on" << tunestead::QuitSignals::signalName(signalNumber);
        QCoreApplication::quit();
    });

    tunestead::Main application({ .isHidden = parser.isSet(hidden),
        .keychain = nullptr,
        .startupId = startupId,
        .unreachable = instance.isListening() ? QString() : instance.problem() });
    QObject::connect(
        &instance, &tunestead::SingleInstance::urlReceived, &application,
        [&application](const QUrl &received, const QString &laterToken) {
            qCInfo(lcMain).noquote() << "A later launch handed over a link to" << received.host() << received.path();
            application.open({ received }, laterToken);
        });
    QObject::connect(&instance, &tunestead::SingleInstance::reopenRequested, &application,
        [&application](const QString &laterToken) { application.reopen(laterToken); });

    application.launch();
    if (url.isValid())
        QTimer::singleShot(0, &application, [&application, url] { application.open({ url }); });
    return app.exec();
}
