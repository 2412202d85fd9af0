// The program's resident memory over many recognitions. The recognition loop hears 1,000
// distinct tracks, each twice to confirm it (scripted sessions on a test clock), saves them in a
// real track database in a temporary folder, and the tray menu lists the newest ten with their
// covers, which the live downloader fetches from a fake artwork server on 127.0.0.1 (one 640 by
// 640 JPEG per track). It prints the resident set size after 10 recognitions and at steps up to
// 1,000 (goal: the figure after 1,000 within 10 MB of the one after 10), beside the heap in use
// (glibc's count of allocated bytes) and SQLite's share of it, which tell retained objects from
// freed memory the allocator keeps.
//
// Run it from a release build:
//     cmake --preset release && cmake --build --preset release --target memory_bench
//     build/release/bench/memory_bench [--recognitions=1000]

#include "app/music_recognition/scripted_recognition_sessions.h"
#include "app/ui/menu_bar/menu_bar_menu.h"
#include "bench/bench_recognition_service.h"
#include "bench/process_figures.h"
#include "kit/events/notification_center.h"
#include "kit/events/notification_names.h"
#include "kit/settings/settings.h"
#include "testing/fake_http_server.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>
#include <sqlite3.h>
#include <memory>

using namespace tunestead;
using namespace tunestead::bench;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr int kDefaultRecognitions = 1000;
constexpr int kSettleMilliseconds = 10000;

int recognitionsFromArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(u"--recognitions="))
            return std::max(10, argument.mid(15).toInt());
    }
    return kDefaultRecognitions;
}

QByteArray coverJPEG()
{
    QImage cover(640, 640, QImage::Format_RGB32);
    QPainter painter(&cover);
    QLinearGradient gradient(0, 0, 640, 640);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::darkRed);
    painter.fillRect(cover.rect(), gradient);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "JPEG", 85);
    return jpeg;
}

MatchedMediaItem track(int n, const testing::FakeHttpServer &covers)
{
    MatchedMediaItem item;
    item.shazamID = u"bench:%1"_s.arg(n);
    item.title = u"Track %1"_s.arg(n);
    item.artist = u"Artist %1"_s.arg(n % 97);
    item.confidence = 0.9;
    item.artworkURL = covers.url("/cover.jpg?track=" + QByteArray::number(n));
    return item;
}

// What one turn of the application's event loop does; outside exec() objects given to
// deleteLater() go only when asked for.
void runEventsOnce()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void processEventsFor(int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds)
        runEventsOnce();
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing of the user's: data, settings and caches in a temporary folder.
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    qputenv("TUNESTEAD_DATA_DIR", folder.filePath(u"data"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(u"config"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", folder.filePath(u"cache"_s).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int recognitions = recognitionsFromArguments(application.arguments());
    // A thousand saves would log thousands of lines to standard error.
    QLoggingCategory::setFilterRules(u"org.tunestead.*=false"_s);

    testing::FakeHttpServer covers;
    covers.route("GET", "/cover.jpg").answerByDefault(testing::FakeAnswer::withStatus(200, coverJPEG(), "image/jpeg"));

    const auto loopClock = std::make_shared<TestClock>();
    ScriptedRecognitionSessions sessions;
    const std::unique_ptr<Settings> settings = Settings::createInMemory();
    const std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    NotificationCenter notifications;
    int saved = 0;
    QObject observer;
    notifications.addObserver(NotificationName::trackRecognized(), &observer, [&saved](const Notification &) { ++saved; });

    std::unique_ptr<MusicRecognitionService> service = BenchRecognitionService {
        .sessions = sessions.provider(),
        .clock = loopClock,
        .timeoutClock = std::make_shared<TestClock>(),
        .recovery = { .recover = [] { return true; } },
        .settings = settings.get(),
        .sharedKeys = sharedKeys.get(),
        .notifications = &notifications,
        .overrides = {},
    }.make();

    Store<MenuBarFeature> store(MenuBarFeature::State {});
    MenuBarMenu::Environment menuEnvironment = MenuBarMenu::Environment::live(&store);
    menuEnvironment.settings = settings.get();
    menuEnvironment.notifications = &notifications;
    menuEnvironment.clock = loopClock;
    menuEnvironment.channelActions = [](const TrackWithContext &) { return QList<TrackMenuContent::ChannelActions> {}; };
    menuEnvironment.recognitionSetupHint = {};
    menuEnvironment.findTrack = {};
    MenuBarMenu menu(std::move(menuEnvironment), {});

    // Covers come over loopback: wait until the listed rows have theirs.
    const auto settle = [&] {
        QElapsedTimer waited;
        waited.start();
        const auto loaded = [&] {
            if (store.state().recentTracks.isEmpty())
                return false;
            for (const TrackWithContext &listed : store.state().recentTracks) {
                if (listed.track.artworkURL && menu.covers().value(*listed.track.artworkURL).isNull())
                    return false;
            }
            return true;
        };
        while (!loaded() && waited.elapsed() < kSettleMilliseconds)
            runEventsOnce();
        processEventsFor(200);
        covers.clearLog();
    };

    std::printf("%14s %10s %14s %14s %12s %13s\n", "recognitions", "RSS MB", "heap in use MB", "SQLite heap MB",
        "kept covers", "database MB");
    const auto report = [&](int n) {
        settle();
        const QString database = QString::fromUtf8(qgetenv("TUNESTEAD_DATA_DIR")) + u"/tracks.sqlite"_s;
        const qint64 databaseBytes = QFileInfo(database).size() + QFileInfo(database + u"-wal"_s).size();
        constexpr double mb = 1024 * 1024;
        std::printf("%14d %10.1f %14.1f %14.1f %12lld %13.2f\n", n, double(residentKilobytes()) / 1024,
            double(mallinfo2().uordblks) / mb, double(sqlite3_memory_used()) / mb, qlonglong(menu.covers().size()),
            double(databaseBytes) / mb);
        std::fflush(stdout);
        return residentKilobytes();
    };

    const auto hearTwice = [&](int n) {
        sessions.answer(SessionResult::match({ track(n, covers) }));
        sessions.answer(SessionResult::match({ track(n, covers) }));
    };
    hearTwice(1);
    service->start();
    qint64 after10 = 0;
    qint64 afterAll = 0;
    for (int n = 1; n <= recognitions; ++n) {
        // Two attempts: the first hearing, and the confirming one after the 10 s pause.
        while (sessions.count(ScriptedRecognitionSessions::Call::result) < 2 * n) {
            loopClock->advance(10s);
            runEventsOnce();
        }
        QElapsedTimer waited;
        waited.start();
        while (saved < n && waited.elapsed() < kSettleMilliseconds)
            runEventsOnce();
        if (saved < n) {
            std::fprintf(stderr, "memory_bench: recognition %d was not saved\n", n);
            return 1;
        }
        hearTwice(n + 1);
        if (n == 10)
            after10 = report(n);
        else if (n == recognitions)
            afterAll = report(n);
        else if (n % 100 == 0)
            report(n);
    }
    std::printf("\nrss_growth_mb %.1f (after %d recognitions against after 10; goal: at most 10)\n",
        double(afterAll - after10) / 1024, recognitions);
    service->stop();
    return 0;
}
