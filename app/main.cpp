// The application entry: for now a tray icon with a menu, so the program shows itself.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(TUNESTEAD_APP_NAME));
    QApplication::setApplicationVersion(QStringLiteral(TUNESTEAD_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tunestead.org"));
    QApplication::setDesktopFileName(QStringLiteral(TUNESTEAD_BUNDLE_ID));
    QApplication::setQuitOnLastWindowClosed(false);

    const QIcon icon(QStringLiteral(":/tunestead/tunestead.svg"));
    QApplication::setWindowIcon(icon);

    QMenu menu;
    QAction *quit = menu.addAction(QStringLiteral("Quit Tunestead"));
    QObject::connect(quit, &QAction::triggered, &app, &QApplication::quit);

    QSystemTrayIcon tray(icon);
    tray.setToolTip(QStringLiteral(TUNESTEAD_APP_NAME));
    tray.setContextMenu(&menu);

    // Without a tray there is nowhere to show the menu: show a window instead.
    std::unique_ptr<QLabel> window;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray.show();
    } else {
        window = std::make_unique<QLabel>(QStringLiteral("Tunestead is running."));
        window->setWindowTitle(QStringLiteral(TUNESTEAD_APP_NAME));
        window->setMinimumSize(320, 120);
        window->setAlignment(Qt::AlignCenter);
        window->show();
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    }
    return app.exec();
}
