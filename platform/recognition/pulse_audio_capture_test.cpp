/*
 * Runs the capture device against a private PulseAudio server whose address goes into
 * PULSE_SERVER, which libpulse reads when a connection names no server. A harness built on the
 * device's factory prepares a session, and the tests wait for its result while captured frames
 * travel from the device's thread through the pipeline. The variable has to be set before a
 * session starts, because the device connects anew on every start. The outcome is checked as a
 * session result and, for the tone, also in the WAV the fake service received.
 */
#include "platform/recognition/capture_pipeline.h"
#include "platform/recognition/level_check.h"
#include "platform/recognition/pulse_audio_capture_device.h"
#include "platform/recognition/recognition_test_harness.h"
#include "testing/private_pulse_audio.h"
#include "testing/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace tunestead;
using namespace tunestead::recognition_testing;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

namespace {

/// Records one sample through a new session and waits for its answer.
std::optional<SessionResult> recordOnce(RecognitionHarness &h)
{
    // The session stays in a local until the answer is read. A timeout gives nullopt, which equals
    // no expected result, so the callers' comparisons fail on it too.
    const auto session = h.preparedSession();
    PendingResult pending(session->result());
    if (!waitForLocalIo([&] { return pending.isDone(); }))
        return std::nullopt;
    return pending.result();
}

} // namespace

/// Real frames from a PulseAudio server through libpulse, the whole pipeline and the fake AudD.
class PulseAudioCaptureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The variable belongs to the process and outlives the test that set it; without this, a test
    // could inherit the address of a server that is gone.
    void init() { qunsetenv("PULSE_SERVER"); }

    void capturesATonePlayedIntoTheServer()
    {
        PrivatePulseAudio pulse;
        const QString failure = pulse.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        qputenv("PULSE_SERVER", pulse.serverAddress());
        QCOMPARE(PulseAudioCaptureDevice::inputs(), PulseAudioCaptureDevice::Inputs::available);
        // The 440 is the frequency looked for in the uploaded samples below.
        const QString playing = pulse.playTone(440, 60);
        QVERIFY2(playing.isEmpty(), qPrintable(playing));

        RecognitionHarness h(PulseAudioCaptureDevice::factory());
        h.useAudD();
        h.settings->setValue(RecognitionServiceSettings::recognitionSampleSeconds(), 2);
        h.server.route("POST", "/").answer(FakeAnswer::json(R"({"status":"success","result":null})"));
        const auto session = h.preparedSession();

        // The sample ends when two seconds of real frames have arrived.
        PendingResult pending(session->result());
        // The device's start() returns true before the server has answered, so an open pipeline
        // does not yet prove a connection; the finished sample does.
        QVERIFY2(h.provider->capturePipeline().isOpen(), qPrintable(h.provider->capturePipeline().lastError()));
        QVERIFY(waitForLocalIo([&] { return pending.isDone(); }));
        pulse.stop();

        QCOMPARE(pending.result(), SessionResult::noMatch());
        QCOMPARE(h.server.requestCount(), 1);
        const DecodedWav wav = decodeWav(field(formParts(h.server.requests().first()), "file"));
        QVERIFY(wav.valid);
        QCOMPARE(wav.sampleRate, 16000);
        // Two seconds at 16,000 samples each are 32,000, so the upload has exactly the configured
        // length.
        QCOMPARE(wav.samples.size(), qsizetype(2 * 16000));
        // Only the second half is measured, so whatever the stream delivers while it settles does
        // not count.
        const QList<qint16> lastSecond = wav.samples.sliced(16000);
        const int peak = LevelCheck::peak(lastSecond);
        // Silence would peak at 0; 5,000 is about 15% of the 16-bit maximum of 32,767.
        QVERIFY2(peak > 5000, qPrintable(QString::number(peak)));
        const double frequency = dominantFrequency(lastSecond, 16000);
        // This also catches a wrong rate: samples taken at 48 kHz but labelled 16 kHz would put
        // the tone near 147 Hz.
        QVERIFY2(std::abs(frequency - 440) < 5, qPrintable(QString::number(frequency)));
        session->cancel();
    }

    void followsTheServerThroughARestart()
    {
        PrivatePulseAudio pulse;
        const QString failure = pulse.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QByteArray address = pulse.serverAddress();
        qputenv("PULSE_SERVER", address);
        RecognitionHarness h(PulseAudioCaptureDevice::factory());
        h.settings->setValue(RecognitionServiceSettings::recognitionSampleSeconds(), 1);
        CapturePipeline &pipeline = h.provider->capturePipeline();

        // Nothing plays: a silent sample is no match, and proves frames arrived.
        QCOMPARE(recordOnce(h), std::optional(SessionResult::noMatch()));

        pulse.stop();
        const std::optional<SessionResult> without = recordOnce(h);
        QVERIFY(without && without->isError());
        QVERIFY2(without->asError().isStall(), qPrintable(without->asError().description));
        QVERIFY2(without->asError().noAudioServer, qPrintable(without->asError().description));
        // Only the start is compared, because the device appends libpulse's own error text in
        // parentheses.
        QVERIFY2(without->asError().description.startsWith(u"audio capture stalled: no audio server is running"),
            qPrintable(without->asError().description));
        QVERIFY(pipeline.audioServerMissing());
        // A restart that records nothing is no success.
        QVERIFY(!h.provider->restartCapture());
        QVERIFY(pipeline.audioServerMissing());
        // inputs() opens a connection of its own, so this answer does not depend on the state the
        // device kept.
        QCOMPARE(PulseAudioCaptureDevice::inputs(), PulseAudioCaptureDevice::Inputs::noServer);

        // A new server at the same address: the next sample records again, by itself.
        QVERIFY(pulse.start().isEmpty());
        // PULSE_SERVER still holds the old address, so a server anywhere else would not be found.
        QCOMPARE(pulse.serverAddress(), address);
        QCOMPARE(recordOnce(h), std::optional(SessionResult::noMatch()));
        // start() leaves the device's missing-server flag as it was; the first chunk of audio
        // clears it.
        QVERIFY(!pipeline.audioServerMissing());
        QVERIFY(h.provider->restartCapture());
        QCOMPARE(PulseAudioCaptureDevice::inputs(), PulseAudioCaptureDevice::Inputs::available);
    }

    void aServerThatGoesMidSampleIsTheStall()
    {
        PrivatePulseAudio pulse;
        const QString failure = pulse.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        qputenv("PULSE_SERVER", pulse.serverAddress());
        RecognitionHarness h(PulseAudioCaptureDevice::factory());
        // Long enough that the sample is still being recorded when the server stops.
        h.settings->setValue(RecognitionServiceSettings::recognitionSampleSeconds(), 12);
        const auto session = h.preparedSession();
        PendingResult pending(session->result());
        QSignalSpy frames(&h.provider->capturePipeline(), &CapturePipeline::framesCaptured);
        // A frame proves the connection was ready, so the loss is reported as a server that went
        // away and not as one that was never running.
        QVERIFY(waitForLocalIo([&] { return !frames.isEmpty(); }));

        pulse.stop();

        QVERIFY(waitForLocalIo([&] { return pending.isDone(); }));
        QVERIFY(pending.result().isError());
        QVERIFY2(pending.result().asError().isStall(), qPrintable(pending.result().asError().description));
        // Either the context or the stream can report the loss first, and the first failure is
        // kept: "the audio server went away" or "the audio server dropped the stream". The prefix
        // accepts both.
        QVERIFY2(pending.result().asError().description.startsWith(u"audio capture stalled: the audio server"),
            qPrintable(pending.result().asError().description));
        QVERIFY(!h.provider->capturePipeline().isOpen());
    }
};

TUNESTEAD_TEST(PulseAudioCaptureTest)

#include "pulse_audio_capture_test.moc"
