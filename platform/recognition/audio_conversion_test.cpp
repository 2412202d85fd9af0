/*
 * Checks the steps that turn captured PCM into a WAV sample: conversion to mono 16-bit, recording
 * up to a fixed length, WAV encoding and peak measurement. Each test is data-driven: Qt Test calls
 * the "_data" slot first and then runs the test slot once per row, so the column names and types
 * in both must agree. Most audio input is a generated sine, whose known frequency and level can be
 * measured again in the output.
 */
#include "platform/recognition/level_check.h"
#include "platform/recognition/pcm_converter.h"
#include "platform/recognition/sample_recorder.h"
#include "platform/recognition/test_audio_capture_device.h"
#include "platform/recognition/wav_encoder.h"
#include "testing/test_registry.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>

using namespace tunestead;

namespace {

// Converts everything in one call with a fresh converter, so no state carries over from other
// input. The chunking test uses this as its reference.
QList<qint16> convertAll(const QAudioFormat &format, const QByteArray &pcm)
{
    PcmConverter converter(format);
    QList<qint16> output;
    converter.convert(pcm, output);
    return output;
}

/// Frequency from the sign changes of a steady tone.
double conversionDominantFrequency(const QList<qint16> &samples, int rate)
{
    int crossings = 0;
    for (qsizetype i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    }
    // A tone changes sign twice per cycle, so half the crossings divided by the duration is the
    // frequency. At 440 Hz, 2 seconds hold about 1760 crossings: 1760 / 2 / 2 = 440.
    return crossings / 2.0 / (double(samples.size()) / rate);
}

// Writes left and right samples in turn, in host byte order. The loop runs to the length of `left`
// and indexes both lists, so `right` must be at least as long.
QByteArray interleavedInt16(const QList<qint16> &left, const QList<qint16> &right)
{
    QByteArray pcm;
    for (qsizetype i = 0; i < left.size(); ++i) {
        pcm.append(reinterpret_cast<const char *>(&left[i]), 2);
        pcm.append(reinterpret_cast<const char *>(&right[i]), 2);
    }
    return pcm;
}

// Reads a little-endian value whatever the host's byte order. It checks no bounds, so the WAV test
// compares the total size first; a failed QCOMPARE leaves the test before any read.
template<typename T> T readLE(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<T>(bytes.constData() + at);
}

} // namespace

class PcmConversionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convertsToMonoAtTheRecognitionRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QAudioFormat::SampleFormat>("sampleFormat");
        QTest::addColumn<int>("expectedRate");
        QTest::newRow("int16 mono 16 kHz, as it is") << 16000 << 1 << QAudioFormat::Int16 << 16000;
        QTest::newRow("int16 stereo 48 kHz") << 48000 << 2 << QAudioFormat::Int16 << 16000;
        QTest::newRow("float stereo 44.1 kHz") << 44100 << 2 << QAudioFormat::Float << 16000;
        QTest::newRow("int16 stereo 22.05 kHz") << 22050 << 2 << QAudioFormat::Int16 << 16000;
        QTest::newRow("int32 mono 32 kHz") << 32000 << 1 << QAudioFormat::Int32 << 16000;
        QTest::newRow("float 6 channels 96 kHz") << 96000 << 6 << QAudioFormat::Float << 16000;
        // The output rate is the lower of the two here: 8 kHz input stays at 8 kHz instead of
        // being raised to 16 kHz.
        QTest::newRow("uint8 mono 8 kHz, never resampled up") << 8000 << 1 << QAudioFormat::UInt8 << 8000;
    }

    void convertsToMonoAtTheRecognitionRate()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(QAudioFormat::SampleFormat, sampleFormat);
        QFETCH(int, expectedRate);
        const QAudioFormat format = ToneGenerator::format(rate, channels, sampleFormat);
        constexpr double seconds = 2.0;

        const QList<qint16> output = convertAll(format, ToneGenerator::sine(format, seconds, 440, 0.5));

        QCOMPARE(PcmConverter::outputRate(rate), expectedRate);
        // One sample of slack allows for rounding at the ends: 2 seconds at 44.1 kHz are 88200
        // frames and must give 31999 to 32001 samples.
        QVERIFY2(std::abs(output.size() - seconds * expectedRate) <= 1, qPrintable(QString::number(output.size())));
        const double frequency = conversionDominantFrequency(output, expectedRate);
        QVERIFY2(std::abs(frequency - 440) < 2, qPrintable(QString::number(frequency)));
        const int peak = LevelCheck::peak(output);
        // Half of full scale is 16383.5 and the tolerance is about 983, so peaks from 15401 to
        // 17366 pass.
        QVERIFY2(std::abs(peak - 0.5 * 32767) < 0.03 * 32767, qPrintable(QString::number(peak)));
    }

    void chunkBoundariesDoNotChangeTheResult_data()
    {
        QTest::addColumn<qsizetype>("chunkBytes");
        // Chunks of one and three bytes cut through single 4-byte floats as well as frames, so the
        // converter has to keep the remainder from one call to the next.
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("three bytes, inside frames") << qsizetype(3);
        QTest::newRow("1001 bytes") << qsizetype(1001);
        // 10 ms at 44.1 kHz are 441 frames of 8 bytes (two 4-byte floats), which makes 3528 bytes
        // and cuts no frame.
        QTest::newRow("a 10 ms buffer") << qsizetype(441 * 8);
    }

    void chunkBoundariesDoNotChangeTheResult()
    {
        QFETCH(qsizetype, chunkBytes);
        const QAudioFormat format = ToneGenerator::format(44100, 2, QAudioFormat::Float);
        const QByteArray pcm = ToneGenerator::sine(format, 0.5, 1000, 0.8);

        PcmConverter converter(format);
        QList<qint16> chunked;
        qsizetype frames = 0;
        for (qsizetype at = 0; at < pcm.size(); at += chunkBytes)
            frames += converter.convert(QByteArrayView(pcm).sliced(at, std::min(chunkBytes, pcm.size() - at)), chunked);

        // The frame counts returned by the single calls must add up to the whole: 0.5 seconds give
        // 22050 frames, so a frame split over several chunks is counted exactly once.
        QCOMPARE(frames, pcm.size() / format.bytesPerFrame());
        QCOMPARE(chunked, convertAll(format, pcm));
    }

    void channelsAreAveraged_data()
    {
        QTest::addColumn<double>("rightFactor");
        QTest::addColumn<double>("expectedPeakFraction");
        QTest::newRow("opposite phases cancel") << -1.0 << 0.0;
        QTest::newRow("one silent channel halves the level") << 0.0 << 0.5;
        QTest::newRow("equal channels keep it") << 1.0 << 1.0;
    }

    void channelsAreAveraged()
    {
        QFETCH(double, rightFactor);
        QFETCH(double, expectedPeakFraction);
        const QAudioFormat mono = ToneGenerator::format(16000, 1, QAudioFormat::Int16);
        const QByteArray tone = ToneGenerator::sine(mono, 0.1, 440, 0.5);
        // Each sample takes two bytes, so the list has half as many entries as the tone has bytes,
        // and the copy fills it exactly.
        QList<qint16> left(tone.size() / 2);
        std::memcpy(left.data(), tone.constData(), tone.size());
        QList<qint16> right;
        for (const qint16 sample : left)
            right.append(qint16(std::lround(sample * rightFactor)));

        const QList<qint16> output
            = convertAll(ToneGenerator::format(16000, 2, QAudioFormat::Int16), interleavedInt16(left, right));

        // Two steps of slack cover the rounding of the average. With a silent right channel, a
        // left peak of 16000 must come out between 7998 and 8002.
        QVERIFY(std::abs(LevelCheck::peak(output) - expectedPeakFraction * LevelCheck::peak(left)) <= 2);
    }

    void fullScaleIsClipped_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<qint16>("expected");
        QTest::newRow("above full scale") << 1.5f << qint16(32767);
        QTest::newRow("below full scale") << -1.5f << qint16(-32768);
        // A NaN compares false with both limits, so clamping alone would not turn it into a valid
        // sample.
        QTest::newRow("not a number is silence") << std::nanf("") << qint16(0);
    }

    void fullScaleIsClipped()
    {
        QFETCH(float, value);
        QFETCH(qint16, expected);
        // The four bytes of one float are exactly one mono frame, so exactly one sample must come
        // out.
        const QByteArray pcm(reinterpret_cast<const char *>(&value), sizeof value);
        QCOMPARE(convertAll(ToneGenerator::format(16000, 1, QAudioFormat::Float), pcm), QList<qint16> { expected });
    }

    void recorderKeepsTheSampleLength_data()
    {
        QTest::addColumn<double>("fedSeconds");
        QTest::addColumn<qsizetype>("expectedSamples");
        QTest::addColumn<bool>("full");
        // Expected counts are at the output rate: 3 x 16000 = 48000. The recorder is made for 10
        // seconds, so the longer rows stop at 160000.
        QTest::newRow("less than the sample") << 3.0 << qsizetype(48000) << false;
        QTest::newRow("exactly the sample") << 10.0 << qsizetype(160000) << true;
        QTest::newRow("more than the sample") << 12.0 << qsizetype(160000) << true;
    }

    void recorderKeepsTheSampleLength()
    {
        QFETCH(double, fedSeconds);
        QFETCH(qsizetype, expectedSamples);
        QFETCH(bool, full);
        const QAudioFormat format = ToneGenerator::format(48000, 2, QAudioFormat::Int16);
        const QByteArray pcm = ToneGenerator::sine(format, fedSeconds, 440, 0.5);

        SampleRecorder recorder(format, 10);
        // 1920 bytes are 480 stereo frames of 4 bytes, or 10 ms at 48 kHz; the last chunk may be
        // shorter.
        for (qsizetype at = 0; at < pcm.size(); at += 1920)
            recorder.append(QByteArrayView(pcm).sliced(at, std::min<qsizetype>(1920, pcm.size() - at)));

        QCOMPARE(recorder.samples().size(), expectedSamples);
        QCOMPARE(recorder.isFull(), full);
        // Received frames are counted at the input rate and go on counting after the recorder is
        // full: 12 seconds give 576000 frames while the samples stay at 160000.
        QCOMPARE(recorder.receivedFrames(), qint64(std::llround(fedSeconds * 48000)));
        QCOMPARE(recorder.sampleRate(), 16000);
    }
};

class WavEncoderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesARiffWaveOfMono16BitPcm_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QList<qint16>>("samples");
        QTest::newRow("16 kHz") << 16000 << QList<qint16> { 1, -2, 32767, -32768, 0 };
        // 256 is stored as the bytes 00 01; with the bytes swapped it would read back as 1.
        QTest::newRow("8 kHz") << 8000 << QList<qint16> { 256 };
        // Without samples the result is still a complete header: 44 bytes, with a data size of 0.
        QTest::newRow("no samples") << 16000 << QList<qint16> {};
    }

    void writesARiffWaveOfMono16BitPcm()
    {
        QFETCH(int, rate);
        QFETCH(QList<qint16>, samples);

        const QByteArray wav = WavEncoder::encode(samples, rate);

        const auto dataBytes = quint32(samples.size() * 2);
        QCOMPARE(wav.size(), 44 + qsizetype(dataBytes));
        QCOMPARE(wav.first(4), QByteArrayLiteral("RIFF"));
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. Five samples
        // give 36 + 10 = 46.
        QCOMPARE(readLE<quint32>(wav, 4), 36 + dataBytes);
        QCOMPARE(wav.mid(8, 8), QByteArrayLiteral("WAVEfmt "));
        QCOMPARE(readLE<quint32>(wav, 16), quint32(16));
        QCOMPARE(readLE<quint16>(wav, 20), quint16(1)); // PCM
        QCOMPARE(readLE<quint16>(wav, 22), quint16(1)); // mono
        QCOMPARE(readLE<quint32>(wav, 24), quint32(rate));
        // Bytes per second: one mono frame takes 2 bytes, so 16 kHz gives 32000.
        QCOMPARE(readLE<quint32>(wav, 28), quint32(rate * 2));
        QCOMPARE(readLE<quint16>(wav, 32), quint16(2));
        QCOMPARE(readLE<quint16>(wav, 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArrayLiteral("data"));
        QCOMPARE(readLE<quint32>(wav, 40), dataBytes);
        for (qsizetype i = 0; i < samples.size(); ++i)
            QCOMPARE(readLE<qint16>(wav, 44 + 2 * i), samples[i]);
    }
};

class LevelCheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void silenceIsAPeakBelowTheThreshold_data()
    {
        QTest::addColumn<QList<qint16>>("samples");
        QTest::addColumn<int>("peak");
        QTest::addColumn<bool>("silent");
        QTest::newRow("nothing") << QList<qint16> {} << 0 << true;
        QTest::newRow("digital silence") << QList<qint16>(1000, 0) << 0 << true;
        // The sign is ignored when the peak is taken: -99 counts as 99. A peak of exactly 100 is
        // no longer silent, as the next two rows show.
        QTest::newRow("just below the threshold") << QList<qint16> { 3, -99, 50 } << 99 << true;
        QTest::newRow("at the threshold") << QList<qint16> { 0, 100 } << 100 << false;
        QTest::newRow("negative at the threshold") << QList<qint16> { -100, 20 } << 100 << false;
        // 32768 does not fit in a qint16, so the peak has to be computed and returned in a wider
        // type.
        QTest::newRow("the most negative sample") << QList<qint16> { -32768 } << 32768 << false;
    }

    void silenceIsAPeakBelowTheThreshold()
    {
        QFETCH(QList<qint16>, samples);
        QFETCH(int, peak);
        QFETCH(bool, silent);
        QCOMPARE(LevelCheck::peak(samples), peak);
        QCOMPARE(LevelCheck::isSilent(samples), silent);
    }
};

// The classes use Q_OBJECT inside a .cpp file, so the .moc include after these registrations is
// needed to compile their meta-object code here.
TUNESTEAD_TEST(PcmConversionTest)
TUNESTEAD_TEST(WavEncoderTest)
TUNESTEAD_TEST(LevelCheckTest)

#include "audio_conversion_test.moc"
