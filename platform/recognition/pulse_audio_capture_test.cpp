#include "platform/recognition/capture_pipeline.h"
#include "platform/recognition/default_audio_capture_device.h"
#include "platform/recognition/level_check.h"
#include "platform/recognition/recognition_test_harness.h"
#include "testing/test_registry.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;
using namespace tunestead::recognition_testing;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

/// A private PulseAudio server: a null sink, and a source remapped from its monitor that Qt
/// lists as a normal input (Qt shows no monitor sources). Everything lives in temporary folders.
class PrivatePulseAudio
{
public:
    ~PrivatePulseAudio() { stop(); }

    /// Empty when the server runs; otherwise why it could not be started.
    QString start()
    {
        for (const char *tool : { "pulseaudio", "pactl", "paplay", "sox" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return u"%1 is not installed (scripts/setup installs pulseaudio, pulseaudio-utils and sox)"_s.arg(
                    QString::fromLatin1(tool));
        }
        if (!m_runtime.isValid() || !m_home.isValid())
            return u"no temporary folder"_s;
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
        m_environment.insert(u"HOME"_s, m_home.path());
        m_environment.remove(u"PULSE_SERVER"_s);

        QString failure = run(u"pulseaudio"_s,
            { u"--daemonize=yes"_s, u"--exit-idle-time=-1"_s, u"-n"_s, u"--load=module-null-sink sink_name=fake"_s,
                u"--load=module-native-protocol-unix"_s });
        if (!failure.isEmpty())
            return failure;
        m_started = true;
        for (const QStringList &arguments : QList<QStringList> { { u"set-default-sink"_s, u"fake"_s },
                 { u"load-module"_s, u"module-remap-source"_s, u"master=fake.monitor"_s, u"source_name=mic"_s,
                     u"source_properties=device.description=TestMic"_s },
                 { u"set-default-source"_s, u"mic"_s } }) {
            failure = run(u"pactl"_s, arguments);
            if (!failure.isEmpty())
                return failure;
        }
        return {};
    }

    /// Plays a generated tone into the null sink until the server stops.
    QString playTone(double frequency)
    {
        const QString file = m_home.filePath(u"tone.wav"_s);
        const QString failure = run(u"sox"_s,
            { u"-n"_s, u"-r"_s, u"44100"_s, u"-c"_s, u"2"_s, file, u"synth"_s, u"60"_s, u"sine"_s,
                QString::number(frequency), u"vol"_s, u"0.7"_s });
        if (!failure.isEmpty())
            return failure;
        m_player.setProcessEnvironment(m_environment);
        m_player.start(u"paplay"_s, { file });
        if (!m_player.waitForStarted(kLocalIoWait))
            return u"paplay did not start"_s;
        // Playing once the server lists the stream, so the sample does not begin with silence.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kLocalIoWait) {
            QProcess list;
            list.setProcessEnvironment(m_environment);
            list.start(u"pactl"_s, { u"list"_s, u"short"_s, u"sink-inputs"_s });
            if (list.waitForFinished(kLocalIoWait) && !list.readAllStandardOutput().trimmed().isEmpty())
                return {};
            if (m_player.state() == QProcess::NotRunning)
                return u"paplay ended: "_s + QString::fromLocal8Bit(m_player.readAllStandardError()).trimmed();
            QTest::qWait(50);
        }
        return u"the tone never reached the server"_s;
    }

    /// The address this process's audio clients use.
    QByteArray serverAddress() const { return "unix:" + QDir(m_runtime.path()).filePath(u"pulse/native"_s).toUtf8(); }

    void stop()
    {
        if (m_player.state() != QProcess::NotRunning) {
            m_player.kill();
            m_player.waitForFinished(kLocalIoWait);
        }
        if (std::exchange(m_started, false))
            run(u"pulseaudio"_s, { u"--kill"_s });
    }

private:
    QString run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(program, arguments);
        if (!process.waitForFinished(kLocalIoWait))
            return program + u" did not finish"_s;
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return program + u" failed: "_s + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return {};
    }

    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_player;
    bool m_started = false;
};

} // namespace

/// Real frames from a PulseAudio server through the default input, the whole pipeline and the
/// fake AudD. Qt Multimedia connects to the audio server once, at its first use, so no other
/// test in this executable may touch its devices.
class PulseAudioCaptureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capturesATonePlayedIntoTheServer()
    {
        PrivatePulseAudio pulse;
        const QString failure = pulse.start();
        if (!failure.isEmpty())
            QSKIP(qPrintable(u"No private PulseAudio server could be started: "_s + failure));
        // Qt's audio backend connects at its first use, which is below.
        qputenv("PULSE_SERVER", pulse.serverAddress());
        const QAudioDevice input = QMediaDevices::defaultAudioInput();
        if (input.isNull() || input.description() != u"TestMic")
            QSKIP(qPrintable(u"Qt Multimedia does not see the private server's input (it sees \""_s
                + input.description() + u"\"); was it used earlier in this process?"_s));
        const QString playing = pulse.playTone(440);
        QVERIFY2(playing.isEmpty(), qPrintable(playing));

        RecognitionHarness h(DefaultAudioCaptureDevice::factory());
        h.useAudD();
        h.settings->setValue(RecognitionServiceSettings::recognitionSampleSeconds(), 2);
        h.server.route("POST", "/").answer(FakeAnswer::json(R"({"status":"success","result":null})"));
        const auto session = h.preparedSession();

        // The sample ends when two seconds of real frames have arrived.
        PendingResult pending(session->result());
        QVERIFY2(h.provider->capturePipeline().isOpen(), qPrintable(h.provider->capturePipeline().lastError()));
        QVERIFY(waitForLocalIo([&] { return pending.isDone(); }));
        pulse.stop();

        QCOMPARE(pending.result(), SessionResult::noMatch());
        QCOMPARE(h.server.requestCount(), 1);
        const DecodedWav wav = decodeWav(field(formParts(h.server.requests().first()), "file"));
        QVERIFY(wav.valid);
        QCOMPARE(wav.sampleRate, 16000);
        QCOMPARE(wav.samples.size(), qsizetype(2 * 16000));
        const QList<qint16> lastSecond = wav.samples.sliced(16000);
        const int peak = LevelCheck::peak(lastSecond);
        QVERIFY2(peak > 5000, qPrintable(QString::number(peak)));
        const double frequency = dominantFrequency(lastSecond, 16000);
        QVERIFY2(std::abs(frequency - 440) < 5, qPrintable(QString::number(frequency)));
        session->cancel();
    }
};

TUNESTEAD_TEST(PulseAudioCaptureTest)

#include "pulse_audio_capture_test.moc"
