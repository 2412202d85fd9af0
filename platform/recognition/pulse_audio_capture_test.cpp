#include "platform/recognition/capture_pipeline.h"
#include "platform/recognition/default_audio_capture_device.h"
#include "platform/recognition/level_check.h"
#include "platform/recognition/recognition_test_harness.h"
#include "testing/private_pulse_audio.h"
#include "testing/test_registry.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>

using namespace tunestead;
using namespace tunestead::recognition_testing;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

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
        const QString playing = pulse.playTone(440, 60);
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
