/*
 * Runs live sessions against a fake audio device, a test clock and a local fake server, so a
 * ten-second sample needs no ten seconds of waiting. A typical case prepares a session, starts
 * result() in a PendingResult, feeds a tone or breaks the device, drains the posted work and then
 * compares the answer, the request count and the device's state. The order matters: audio has to
 * be fed after result() has started, or it is not part of the sample.
 */
#include "platform/recognition/capture_pipeline.h"
#include "platform/recognition/recognition_test_harness.h"
#include "testing/test_registry.h"

#include <QTest>
#include <QThread>

using namespace tunestead;
using namespace tunestead::recognition_testing;
using namespace tunestead::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kNoMatch = R"({"status":"success","result":null})";
const QByteArray kMatch = R"({"status":"success","result":{"artist":"A","title":"T","song_link":"https://lis.tn/x"}})";

// Gives a default DecodedWav unless exactly one request came, so first() is not called on an empty
// list and an extra request does not go unnoticed.
DecodedWav sentWav(const FakeHttpServer &server)
{
    if (server.requestCount() != 1)
        return {};
    return decodeWav(field(formParts(server.requests().first()), "file"));
}

} // namespace

/// The capture side of the live session: sample length, silence, stalls, cancellation, the
/// shared input and its restart.
class ManagedRecognitionSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, so work posted by one does
    // not run in the next.
    void cleanup() { TestClock::drainPostedWork(); }

    void silenceIsNoMatchWithoutARequest_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::newRow("digital silence") << 0.0;
        // Taken as a share of full scale, 0.002 peaks near 66 of 32767, under the threshold of 100
        // but not zero.
        QTest::newRow("a hiss below the threshold") << 0.002;
    }

    void silenceIsNoMatchWithoutARequest()
    {
        QFETCH(double, amplitude);
        RecognitionHarness h;
        h.useAudD();
        // The server stands ready with a match, so a request sent by mistake would fail both
        // checks below.
        h.server.route("POST", "/").answerByDefault(FakeAnswer::json(kMatch));

        QCOMPARE(h.recognize(h.tone(10, 440, amplitude)), SessionResult::noMatch());
        QCOMPARE(h.server.requestCount(), 0);
    }

    void theSampleLengthAndTheDeviceFormat_data()
    {
        QTest::addColumn<int>("settingSeconds");
        QTest::addColumn<double>("fedSeconds");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QAudioFormat::SampleFormat>("sampleFormat");
        QTest::addColumn<int>("expectedRate");
        QTest::addColumn<qsizetype>("expectedSamples");
        // 0 stands for leaving the setting alone. Of the 13 s fed, 10 s are kept: 480000 frames at
        // three frames to a sample give 160000.
        QTest::newRow("10 s by default, 48 kHz stereo")
            << 0 << 13.0 << 48000 << 2 << QAudioFormat::Int16 << 16000 << qsizetype(160000);
        QTest::newRow("5 s") << 5 << 13.0 << 48000 << 2 << QAudioFormat::Int16 << 16000 << qsizetype(80000);
        // 30 is clamped to 12, and 12 x 16000 = 192000. The 13 s of tone are longer than the
        // longest sample, so here the length comes from the limit and not from the audio running
        // out.
        QTest::newRow("at most 12 s") << 30 << 13.0 << 48000 << 2 << QAudioFormat::Int16 << 16000 << qsizetype(192000);
        // -4 is clamped up to 1 s, which is 16000 samples.
        QTest::newRow("at least 1 s") << -4 << 13.0 << 48000 << 2 << QAudioFormat::Int16 << 16000 << qsizetype(16000);
        // With 4 s of tone the sample never fills, so the clock has to end it and what arrived is
        // sent: 4 x 16000 = 64000.
        QTest::newRow("what came until the clock ended the sample")
            << 10 << 4.0 << 48000 << 2 << QAudioFormat::Int16 << 16000 << qsizetype(64000);
        // The ratio 44100 / 16000 = 2.75625 is not whole, so frames are split between neighbouring
        // output samples, and the total must still come out exact.
        QTest::newRow("44.1 kHz float mono")
            << 10 << 13.0 << 44100 << 1 << QAudioFormat::Float << 16000 << qsizetype(160000);
        // Rates under 16 kHz are not raised, so 10 s stay at 10 x 8000 = 80000 samples.
        QTest::newRow("8 kHz stays 8 kHz")
            << 10 << 13.0 << 8000 << 1 << QAudioFormat::UInt8 << 8000 << qsizetype(80000);
    }

    void theSampleLengthAndTheDeviceFormat()
    {
        QFETCH(int, settingSeconds);
        QFETCH(double, fedSeconds);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(QAudioFormat::SampleFormat, sampleFormat);
        QFETCH(int, expectedRate);
        QFETCH(qsizetype, expectedSamples);
        RecognitionHarness h(ToneGenerator::format(rate, channels, sampleFormat));
        h.useAudD();
        if (settingSeconds != 0)
            h.settings->setValue(RecognitionServiceSettings::recognitionSampleSeconds(), settingSeconds);
        h.server.route("POST", "/").answer(FakeAnswer::json(kNoMatch));

        QCOMPARE(h.recognize(h.tone(fedSeconds, 440)), SessionResult::noMatch());

        const DecodedWav wav = sentWav(h.server);
        QVERIFY(wav.valid);
        QCOMPARE(wav.sampleRate, expectedRate);
        QCOMPARE(wav.channels, 1);
        QCOMPARE(wav.samples.size(), expectedSamples);
        // The count alone could be right for misread frames or a wrong ratio; the pitch would then
        // move away from 440 Hz.
        QVERIFY(std::abs(dominantFrequency(wav.samples, expectedRate) - 440) < 3);
    }

    void aFullSampleDoesNotWaitForTheClock()
    {
        RecognitionHarness h;
        h.useAudD();
        h.server.route("POST", "/").answer(FakeAnswer::json(kMatch));
        const auto session = h.preparedSession();
        PendingResult pending(session->result());

        h.feed(h.tone(10));
        // The end of the sample and the request that follows run as posted work, so they need a
        // drain after the feed.
        TestClock::drainPostedWork();

        QVERIFY(pending.waitUntilDone());
        QVERIFY(pending.result().isMatch());
        // The clock never moved, so it was the full recording and not the time-out that ended the
        // sleep.
        QCOMPARE(h.clock->now(), Duration::zero());
    }

    void audioFromBeforeTheResultIsNotSent()
    {
        RecognitionHarness h;
        h.useAudD();
        h.server.route("POST", "/").answerByDefault(FakeAnswer::json(kMatch));
        // A complete recognition first, so the pipeline has already been opened and closed once
        // before the stray audio comes.
        QVERIFY(h.recognize(h.tone(10)).isMatch());
        const auto session = h.preparedSession();
        // Fed while no result() is running. If this tone leaked into the next sample, the answer
        // would be a match with a second request.
        h.feed(h.tone(10));

        PendingResult pending(session->result());
        h.feed(h.tone(10, 440, 0));
        TestClock::drainPostedWork();

        QVERIFY(pending.waitUntilDone());
        QCOMPARE(pending.result(), SessionResult::noMatch());
        // The one request belongs to the first recognition; the silent sample sent none.
        QCOMPARE(h.server.requestCount(), 1);
    }

    void stalls_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("description");
        QTest::newRow("no frames for the whole sample")
            << u"silent device"_s << u"audio capture stalled: no audio arrived during the sample"_s;
        QTest::newRow("the audio server drops the stream")
            << u"dropped"_s << u"audio capture stalled: the audio server dropped the stream"_s;
        QTest::newRow("the input cannot be opened")
            << u"cannot open"_s << u"audio capture stalled: no audio input device is available"_s;
        QTest::newRow("result without prepare")
            << u"unprepared"_s << u"audio capture stalled: the session was not prepared"_s;
    }

    void stalls()
    {
        QFETCH(QString, how);
        QFETCH(QString, description);
        RecognitionHarness h;
        h.useAudD();
        h.server.route("POST", "/").answerByDefault(FakeAnswer::json(kMatch));
        // Set before result(), because that is where the input is opened; prepare() would not
        // notice the failure.
        if (how == u"cannot open")
            h.failure = u"no audio input device is available"_s;
        const auto session = how == u"unprepared" ? h.provider->createSession() : h.preparedSession();

        PendingResult pending(session->result());
        if (how == u"dropped") {
            // Two seconds are recorded before the drop, which shows that a lost stream is a stall
            // even with usable audio in hand.
            h.feed(h.tone(2));
            h.device->dropStream();
            TestClock::drainPostedWork();
        } else {
            // Ten seconds is the default sample length, and the silent device needs them to pass.
            // The other two rows have answered before reaching the sleep, so the advance changes
            // nothing for them.
            h.clock->advance(10s);
        }

        QVERIFY(pending.isDone());
        QCOMPARE(pending.result(), SessionResult::error(SessionError::stalled(description)));
        QVERIFY(pending.result().asError().isStall());
        QCOMPARE(h.server.requestCount(), 0);
    }

    void theInputIsOpenOnlyWhileASampleIsRecorded()
    {
        RecognitionHarness h;
        h.useAudD();
        // An answer that never comes keeps the request open, so the state in the middle of it can
        // be looked at.
        h.server.route("POST", "/").answer(FakeAnswer::stalled());
        const CapturePipeline &pipeline = h.provider->capturePipeline();
        const auto session = h.preparedSession();
        QVERIFY(!pipeline.isOpen());

        PendingResult pending(session->result());
        // The input opens before result() first suspends, so no drain is needed here.
        QVERIFY(pipeline.isOpen());
        QVERIFY(!session->awaitsService());
        h.feed(h.tone(10));
        TestClock::drainPostedWork();

        // Closed while the service is asked, and between samples; what is awaited then is the
        // service, not the capture.
        QVERIFY(waitForLocalIo([&] { return h.server.heldCount() == 1; }));
        QVERIFY(session->awaitsService());
        QVERIFY(!pipeline.isOpen());
        QCOMPARE(pipeline.holderCount(), 0);
        QCOMPARE(h.device->stopCount(), 1);
        // Preparing again while the request is pending must not open the input either.
        testing::waitForTask(session->prepare());
        QVERIFY(!pipeline.isOpen());
        // The server will not answer, so cancelling is what lets the pending result finish.
        session->cancel();
        QVERIFY(pending.waitUntilDone());
        QVERIFY(!session->awaitsService());
    }

    void theNextSampleReopensADroppedInput()
    {
        RecognitionHarness h;
        h.useAudD();
        h.server.route("POST", "/").answerByDefault(FakeAnswer::json(kMatch));
        const auto session = h.preparedSession();
        PendingResult dropped(session->result());
        h.device->dropStream();
        TestClock::drainPostedWork();
        QVERIFY(dropped.isDone());

        testing::waitForTask(session->prepare());
        PendingResult next(session->result());

        // The first start belongs to the dropped recording, the second to the hold that the next
        // result() takes.
        QCOMPARE(h.device->startCount(), 2);
        h.feed(h.tone(10));
        TestClock::drainPostedWork();
        QVERIFY(next.waitUntilDone());
        QVERIFY(next.result().isMatch());
    }

    void cancelDuringTheSampleAnswersAtOnce()
    {
        RecognitionHarness h;
        h.useAudD();
        h.server.route("POST", "/").answerByDefault(FakeAnswer::json(kMatch));
        const auto session = h.preparedSession();
        PendingResult pending(session->result());
        // Three of the ten seconds, and the clock stands still, so the cancel is the one thing
        // that can end this sample.
        h.feed(h.tone(3));

        session->cancel();
        TestClock::drainPostedWork();

        QVERIFY(pending.isDone());
        QCOMPARE(pending.result(), SessionResult::noMatch());
        QCOMPARE(h.server.requestCount(), 0);
        // The microphone is let go, and a cancelled session stays cancelled.
        QVERIFY(!h.device->isActive());
        testing::waitForTask(session->prepare());
        QVERIFY(!h.device->isActive());
        // Answers without feeding audio or moving the clock, since result() looks at the token
        // before it does anything else.
        QCOMPARE(testing::waitForTask(session->result()), SessionResult::noMatch());
    }

    void cancelAbortsTheRequest()
    {
        RecognitionHarness h;
        h.useAudD();
        h.server.route("POST", "/").answerByDefault(FakeAnswer::stalled());
        const auto session = h.preparedSession();
        PendingResult pending(session->result());
        h.feed(h.tone(10));
        TestClock::drainPostedWork();
        QVERIFY(waitForLocalIo([&] { return h.server.heldCount() == 1; }));

        session->cancel();
        TestClock::drainPostedWork();

        QVERIFY(pending.waitUntilDone());
        QCOMPARE(pending.result(), SessionResult::noMatch());
        // The server sees the connection close, so the request was really aborted and its answer
        // not merely ignored.
        QVERIFY(waitForLocalIo([&] { return h.server.openConnectionCount() == 0; }));
        // The request's time-out sleeps on this clock; a sleeper left behind would mean that it
        // outlived the cancel.
        QCOMPARE(h.clock->sleeperCount(), 0);
    }

    void sessionsShareTheInputButNothingElse()
    {
        RecognitionHarness h;
        h.useAudD();
        h.server.route("POST", "/").answerByDefault(FakeAnswer::json(kMatch));
        const auto first = h.preparedSession();
        auto second = h.preparedSession();
        PendingResult firstResult(first->result());
        PendingResult secondResult(second->result());
        // Both samples are recording now, yet one device was made and started once, with two
        // holders counted on it.
        QCOMPARE(h.devicesMade, 1);
        QCOMPARE(h.device->startCount(), 1);
        QCOMPARE(h.provider->capturePipeline().holderCount(), 2);

        first->cancel();
        // The first session's hold is gone, but the second still has its own, so the input has to
        // stay open.
        QVERIFY(h.device->isActive());
        h.feed(h.tone(10));
        TestClock::drainPostedWork();
        QVERIFY(secondResult.waitUntilDone());
        QVERIFY(secondResult.result().isMatch());
        QCOMPARE(firstResult.result(), SessionResult::noMatch());

        // The last sample's end lets go of the input.
        QVERIFY(!h.device->isActive());
        QCOMPARE(h.provider->capturePipeline().holderCount(), 0);
    }

    void restartRecreatesTheCapture_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("newDeviceFails");
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<int>("devicesMade");
        // One device was made by the recording and a second by the restart, which is why each row
        // expects 2.
        QTest::newRow("an input in use is reopened") << true << false << true << 2;
        QTest::newRow("an input that will not reopen") << true << true << false << 2;
        // Tried at once: a restart that records nothing is no success.
        QTest::newRow("between samples: rebuilt and tried") << false << false << true << 2;
        QTest::newRow("between samples: an input that will not open") << false << true << false << 2;
    }

    void restartRecreatesTheCapture()
    {
        QFETCH(bool, held);
        QFETCH(bool, newDeviceFails);
        QFETCH(bool, restarted);
        QFETCH(int, devicesMade);
        RecognitionHarness h;
        auto session = h.preparedSession();
        PendingResult recording(session->result());
        // A QPointer turns null when its object is destroyed, so it can show below that the old
        // device was deleted and not reused.
        QPointer<TestAudioCaptureDevice> old = h.device;
        // Gives the hold back at once, so the restart finds a pipeline that nobody holds.
        if (!held)
            session->cancel();
        // Set after the first device has opened, so the failure hits the one that the restart
        // makes.
        if (newDeviceFails)
            h.failure = u"the audio server is gone"_s;

        QCOMPARE(h.provider->restartCapture(), restarted);

        QVERIFY(!old); // the old device is gone
        QCOMPARE(h.devicesMade, devicesMade);
        // Without a holder the new input is closed again after its trial, so it is open just when
        // it is held and did open.
        QCOMPARE(h.provider->capturePipeline().isOpen(), held && !newDeviceFails);
    }

    void aRestartDuringTheSampleIsTheStall()
    {
        RecognitionHarness h;
        const auto session = h.preparedSession();
        PendingResult pending(session->result());
        h.feed(h.tone(2));

        // The restart itself succeeds, but the sample was interrupted, so the result is a stall
        // and not a shorter recording.
        QVERIFY(h.provider->restartCapture());
        TestClock::drainPostedWork();

        QVERIFY(pending.isDone());
        QCOMPARE(pending.result(),
            SessionResult::error(SessionError::stalled(u"audio capture stalled: the audio capture was restarted"_s)));
    }

    void restartFromAnotherThreadRunsOnThePipelineThread()
    {
        RecognitionHarness h;
        const auto session = h.preparedSession();
        PendingResult recording(session->result());
        bool restarted = false;
        QThread *worker = QThread::create([&] { restarted = h.provider->restartCapture(); });
        worker->start();

        // The worker blocks until this thread's event loop has run the restart. Calling wait()
        // first would keep that loop from running, and both threads would hang.
        QVERIFY(waitForLocalIo([&] { return worker->isFinished(); }));
        worker->wait();
        delete worker;

        QVERIFY(restarted);
        QCOMPARE(h.devicesMade, 2);
        // The new device belongs to the pipeline's thread, although a worker asked for it.
        QCOMPARE(h.device->thread(), QThread::currentThread());
    }
};

TUNESTEAD_TEST(ManagedRecognitionSessionTest)

#include "managed_recognition_session_test.moc"
