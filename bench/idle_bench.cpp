// The idle cost of the live recognition loop. The loop runs as the application runs it (real
// capture through libpulse from a PulseAudio server, the live clocks, a pause of 60 s after each
// no-match answer) against a fake AudD on 127.0.0.1 for a fixed time, and this prints per thread
// the CPU time per minute and the wake-ups per second (voluntary context switches, from
// /proc/self/task/*/stat, schedstat and status), the total as a share of one core (goal: at most
// 0.2 %), and the main thread's wake-ups between samples (goal: at most one a second).
//
// Run it from a release build, on a quiet machine:
//     cmake --preset release && cmake --build --preset release --target idle_bench
//     build/release/bench/idle_bench [--seconds=180]
// It needs pulseaudio, pulseaudio-utils and sox (scripts/setup installs them), and starts its own
// PulseAudio server in temporary folders: a null sink playing a 440 Hz tone, and a source remapped
// from the sink's monitor as the default input (a monitor counts as no microphone). The figures are
// taken from the end of the first sample on, so connecting to the audio server is left out. The
// fake service runs on a thread of its own, left out of the total.

#include "app/music_recognition/live_music_recognition_session_provider.h"
#include "bench/bench_recognition_service.h"
#include "bench/process_figures.h"
#include "kit/events/notification_center.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/recognition/pulse_audio_capture_device.h"
#include "platform/recognition/recognition_service_settings.h"
#include "testing/fake_http_server.h"
#include "testing/private_pulse_audio.h"
#include "testing/wait_for_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace tunestead;
using namespace tunestead::bench;
using namespace Qt::StringLiterals;

namespace {

constexpr int kDefaultSeconds = 180;
// Past the first sample and the measured time.
constexpr int kToneMarginSeconds = 120;

/// When samples begin and end, with the main thread's wake-ups in each stretch between.
class Phases
{
public:
    void sampleBegins() { mark(true); }
    void sampleEnds()
    {
        mark(false);
        if (!m_measuring && onFirstSampleEnd)
            onFirstSampleEnd();
    }

    void startMeasuring()
    {
        m_measuring = true;
        m_clock.start();
        m_lastAt = 0;
        m_lastSwitches = threadFigures(mainThread()).voluntarySwitches;
    }
    void stopMeasuring() { mark(m_recording); }

    std::function<void()> onFirstSampleEnd;
    int samples = 0;
    double idleSeconds = 0;
    qint64 idleWakeUps = 0;
    double sampleSeconds = 0;
    qint64 sampleWakeUps = 0;

private:
    void mark(bool recording)
    {
        if (m_measuring) {
            const qint64 at = m_clock.elapsed();
            const qint64 switches = threadFigures(mainThread()).voluntarySwitches;
            // The stretch that ends now was a sample when one is ending.
            const bool wasSample = m_recording;
            (wasSample ? sampleSeconds : idleSeconds) += double(at - m_lastAt) / 1000;
            (wasSample ? sampleWakeUps : idleWakeUps) += switches - m_lastSwitches;
            m_lastAt = at;
            m_lastSwitches = switches;
            if (recording && !wasSample)
                ++samples;
        }
        m_recording = recording;
    }

    bool m_measuring = false;
    bool m_recording = false;
    QElapsedTimer m_clock;
    qint64 m_lastAt = 0;
    qint64 m_lastSwitches = 0;
};

/// A live session that tells `Phases` when its samples begin and end.
class TimedSession : public MusicRecognitionSession
{
public:
    TimedSession(std::shared_ptr<MusicRecognitionSession> session, Phases *phases)
        : m_session(std::move(session))
        , m_phases(phases)
    {
    }

    QCoro::Task<void> prepare() override { return m_session->prepare(); }
    QCoro::Task<SessionResult> result() override
    {
        const std::shared_ptr<MusicRecognitionSession> session = m_session;
        Phases *phases = m_phases;
        phases->sampleBegins();
        SessionResult answer = co_await session->result();
        phases->sampleEnds();
        co_return answer;
    }
    void cancel() override { m_session->cancel(); }

private:
    std::shared_ptr<MusicRecognitionSession> m_session;
    Phases *m_phases;
};

class TimedProvider : public MusicRecognitionSessionProvider
{
public:
    TimedProvider(std::shared_ptr<MusicRecognitionSessionProvider> provider, Phases *phases)
        : m_provider(std::move(provider))
        , m_phases(phases)
    {
    }

    std::shared_ptr<MusicRecognitionSession> createSession() override
    {
        return std::make_shared<TimedSession>(m_provider->createSession(), m_phases);
    }
    bool restartCapture() override { return m_provider->restartCapture(); }

private:
    std::shared_ptr<MusicRecognitionSessionProvider> m_provider;
    Phases *m_phases;
};

/// The fake AudD on a thread of its own, answering every sample with no match.
class FakeAudD
{
public:
    FakeAudD()
    {
        m_thread.setObjectName(u"fake AudD"_s);
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_server = std::make_unique<testing::FakeHttpServer>();
                m_server->route("POST", "/").answerByDefault(
                    testing::FakeAnswer::json(R"({"status":"success","result":null})"));
                m_url = m_server->baseUrl();
            },
            Qt::BlockingQueuedConnection);
    }

    ~FakeAudD()
    {
        QMetaObject::invokeMethod(&m_anchor, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QUrl url() const { return m_url; }
    int requestCount()
    {
        int count = 0;
        QMetaObject::invokeMethod(
            &m_anchor, [this, &count] { count = m_server->requestCount(); }, Qt::BlockingQueuedConnection);
        return count;
    }

private:
    QThread m_thread;
    QObject m_anchor;
    std::unique_ptr<testing::FakeHttpServer> m_server;
    QUrl m_url;
};

int secondsFromArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(u"--seconds="))
            return std::max(10, argument.mid(10).toInt());
    }
    return kDefaultSeconds;
}

void printFigures(const QList<ThreadFigures> &before, const QList<ThreadFigures> &after, double seconds,
    const QString &leftOut, const Phases &phases, int requests)
{
    QHash<pid_t, ThreadFigures> start;
    for (const ThreadFigures &figures : before)
        start.insert(figures.id, figures);
    const double minutes = seconds / 60;
    std::printf("%-20s %12s %12s %12s %14s\n", "thread", "CPU ms/min", "% of a core", "wake-ups/s", "involuntary/s");
    double totalCpu = 0;
    qint64 totalWakeUps = 0;
    for (const ThreadFigures &end : after) {
        const ThreadFigures begin = start.value(end.id);
        const double cpu = end.cpuSeconds - begin.cpuSeconds;
        const qint64 wakeUps = end.voluntarySwitches - begin.voluntarySwitches;
        const qint64 involuntary = end.involuntarySwitches - begin.involuntarySwitches;
        const bool counted = end.name != leftOut;
        if (counted) {
            totalCpu += cpu;
            totalWakeUps += wakeUps;
        }
        std::printf("%-20s %12.2f %12.3f %12.2f %14.2f%s\n", qPrintable(end.name), cpu * 1000 / minutes,
            100 * cpu / seconds, double(wakeUps) / seconds, double(involuntary) / seconds,
            counted ? "" : "  (left out)");
    }
    std::printf("%-20s %12.2f %12.3f %12.2f\n", "total", totalCpu * 1000 / minutes, 100 * totalCpu / seconds,
        double(totalWakeUps) / seconds);
    std::printf("\ncpu_percent_of_one_core %.3f (goal: at most 0.2)\n", 100 * totalCpu / seconds);
    std::printf("cpu_ms_per_minute %.2f\n", totalCpu * 1000 / minutes);
    std::printf("requests_per_minute %.2f (%d requests, %d samples begun, in %.0f s)\n", requests / minutes,
        requests, phases.samples, seconds);
    std::printf("main_thread_wake_ups_per_second_between_samples %.3f (over %.0f s; goal: at most 1)\n",
        phases.idleSeconds > 0 ? double(phases.idleWakeUps) / phases.idleSeconds : 0.0, phases.idleSeconds);
    std::printf("main_thread_wake_ups_per_second_while_sampling %.2f (over %.0f s)\n",
        phases.sampleSeconds > 0 ? double(phases.sampleWakeUps) / phases.sampleSeconds : 0.0, phases.sampleSeconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int seconds = secondsFromArguments(application.arguments());

    testing::PrivatePulseAudio pulse;
    if (const QString failure = pulse.start(); !failure.isEmpty()) {
        std::fprintf(stderr, "idle_bench: %s\n", qPrintable(failure));
        return 1;
    }
    // Each sample's connection finds the server here.
    qputenv("PULSE_SERVER", pulse.serverAddress());
    if (const QString failure = pulse.playTone(440, seconds + kToneMarginSeconds); !failure.isEmpty()) {
        std::fprintf(stderr, "idle_bench: %s\n", qPrintable(failure));
        return 1;
    }

    FakeAudD audd;
    const std::unique_ptr<Settings> settings = Settings::createInMemory();
    settings->setValue(RecognitionServiceSettings::recognitionService(), u"audd"_s);
    settings->setValue(RecognitionServiceSettings::auddHost(), audd.url().toString());
    const auto keychain = std::make_shared<MemoryKeychainStore>();
    testing::waitForTask(keychain->set(
        RecognitionServiceSettings::keychainService(), RecognitionServiceSettings::auddTokenAccount(), u"bench"_s));
    const std::unique_ptr<Settings> sharedKeys = Settings::createInMemory();
    NotificationCenter notifications;
    const auto clock = std::make_shared<LiveClock>();

    Phases phases;
    const auto provider = std::make_shared<TimedProvider>(
        std::make_shared<LiveMusicRecognitionSessionProvider>(ManagedRecognitionEnvironment {
            .clock = clock,
            .date = DateGenerator::live(),
            .settings = settings.get(),
            .keychain = keychain,
            .captureDevice = PulseAudioCaptureDevice::factory(),
        }),
        &phases);
    std::unique_ptr<MusicRecognitionService> service = BenchRecognitionService {
        .sessions = provider,
        .clock = clock,
        .timeoutClock = clock,
        .recovery = ShazamdRecovery::restarting(provider),
        .settings = settings.get(),
        .sharedKeys = sharedKeys.get(),
        .notifications = &notifications,
        // Every answer is no match: nothing is saved.
        .overrides = [](DependencyScope &scope) {
            scope.set<RecognitionPersistence>(RecognitionPersistence::testValue()); },
    }.make();

    QList<ThreadFigures> before;
    QElapsedTimer measured;
    int requestsBefore = 0;
    phases.onFirstSampleEnd = [&] {
        phases.startMeasuring();
        requestsBefore = audd.requestCount();
        before = threadFigures();
        measured.start();
        QTimer::singleShot(std::chrono::seconds(seconds), &application, &QCoreApplication::quit);
    };
    std::printf("idle_bench: the recognition loop for %d s after its first sample\n", seconds);
    std::fflush(stdout);
    service->start();
    application.exec();

    const QList<ThreadFigures> after = threadFigures();
    const double elapsed = double(measured.elapsed()) / 1000;
    phases.stopMeasuring();
    const int requests = audd.requestCount() - requestsBefore;
    service->stop();
    printFigures(before, after, elapsed, u"fake AudD"_s, phases, requests);
    service.reset();
    return 0;
}
