// Saves what the X display shows as a PNG once something has been drawn on it.
//   tunestead_screen_grab <file.png> [seconds to wait, 20 by default]
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {

/// Xvfb starts black; a window has been drawn once more than a sliver of the screen is not.
bool hasContent(const QImage &image)
{
    qint64 drawn = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (image.pixel(x, y) != image.pixel(0, 0))
                ++drawn;
        }
    }
    return drawn * 16 > qint64(image.width()) * image.height() / 50;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: tunestead_screen_grab <file.png> [seconds]\n");
        return 2;
    }
    const QString target = arguments[1];
    const int seconds = arguments.size() > 2 ? arguments[2].toInt() : 20;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;

    QElapsedTimer timer;
    timer.start();
    QImage image;
    bool drawn = false;
    while (timer.elapsed() < seconds * 1000) {
        image = screen->grabWindow(0).toImage();
        if (hasContent(image)) {
            // The windows may still be painting their content: one more look a moment later.
            QThread::msleep(1500);
            image = screen->grabWindow(0).toImage();
            drawn = true;
            break;
        }
        QThread::msleep(250);
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!image.save(target, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(target));
        return 1;
    }
    std::printf("%s %s\n", drawn ? "wrote" : "nothing drawn; wrote", qPrintable(target));
    return drawn ? 0 : 1;
}
