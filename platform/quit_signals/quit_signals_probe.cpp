// Reports each quit request on stdout. With --quits it then quits; without, it never does, like
// a quit that hangs.
#include "platform/quit_signals/quit_signals.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool quits = app.arguments().contains(QStringLiteral("--quits"));
    tunestead::QuitSignals signals;
    QObject::connect(&signals, &tunestead::QuitSignals::quitRequested, &app, [quits](int signalNumber) {
        std::printf("quit requested by %s\n", qPrintable(tunestead::QuitSignals::signalName(signalNumber)));
        std::fflush(stdout);
        if (quits)
            QCoreApplication::quit();
    });
    std::printf(signals.isActive() ? "ready\n" : "inactive\n");
    std::fflush(stdout);
    return app.exec();
}
