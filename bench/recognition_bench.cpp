// CPU time the live recognition session spends on one 10 s sample apart from the network:
// taking the captured buffers through the capture pipeline (conversion to 16 kHz mono), the
// level check and the WAV encoding. "percent_of_sample" is that CPU time as a percentage of
// the 10 s it records (target: under 1 %).

#include "platform/recognition/capture_pipeline.h"
#include "platform/recognition/level_check.h"
#include "platform/recognition/sample_recording.h"
#include "platform/recognition/test_audio_capture_device.h"
#include "platform/recognition/wav_encoder.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

using namespace tunestead;

namespace {

// Measures CPU cost by replaying a synthetic sine tone, cut into device-sized buffers, through a
// test capture device. The tone, the buffers and the acquired pipeline are made once per benchmark
// call and shared by its iterations. Each iteration starts a fresh recording on that pipeline,
// feeds it until it reports its end, then checks and encodes the samples.
constexpr int kSampleSeconds = 10;
// Devices hand over about 20 ms at a time.
constexpr qint64 kBufferMicroseconds = 20'000;

// Counts only the calling thread's CPU time, so waiting and work on other threads are left out.
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void liveSessionPerSample(benchmark::State &state, int rate, int channels, QAudioFormat::SampleFormat sampleFormat)
{
    const QAudioFormat format = ToneGenerator::format(rate, channels, sampleFormat);
    // The extra half second lets the recording reach its full length before the buffers run out.
    // At 48 kHz stereo Int16, 20 ms is 960 frames or 3,840 bytes, so 10.5 s makes 525 buffers.
    const QByteArray tone = ToneGenerator::sine(format, kSampleSeconds + 0.5, 440, 0.5);
    const qsizetype bufferBytes = format.bytesForDuration(kBufferMicroseconds);
    std::vector<QByteArray> buffers;
    for (qsizetype at = 0; at < tone.size(); at += bufferBytes)
        buffers.push_back(tone.mid(at, bufferBytes));

    // The factory passes ownership to the pipeline; the raw pointer stays behind only for feed().
    auto *device = new TestAudioCaptureDevice(format);
    CapturePipeline pipeline([device] { return std::unique_ptr<AudioCaptureDevice>(device); });
    if (!pipeline.acquire()) {
        state.SkipWithError("the test device did not start");
        return;
    }

    qsizetype wavBytes = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const double started = threadCpuSeconds();
        bool ended = false;
        SampleRecording recording(pipeline, kSampleSeconds, [&ended] { ended = true; });
        for (const QByteArray &buffer : buffers) {
            device->feed(buffer);
            // Keeps the surplus buffers out of the measured time.
            if (ended)
                break;
        }
        const QList<qint16> &samples = recording.recorder().samples();
        const bool silent = LevelCheck::isSilent(samples);
        benchmark::DoNotOptimize(silent);
        const QByteArray wav = WavEncoder::encode(samples, recording.recorder().sampleRate());
        wavBytes = wav.size();
        benchmark::DoNotOptimize(wav.constData());
        // Read before the recording and the WAV bytes are destroyed, so their clean-up is not in
        // the sum.
        cpuSeconds += threadCpuSeconds() - started;
    }
    state.counters["wav_bytes"] = double(wavBytes);
    // For example, 5 s of CPU over 100 iterations is 0.05 s per sample, or 0.5 % of 10 s.
    state.counters["percent_of_sample"] = 100.0 * cpuSeconds / double(state.iterations()) / kSampleSeconds;
}

} // namespace

BENCHMARK_CAPTURE(liveSessionPerSample, int16_stereo_48kHz, 48000, 2, QAudioFormat::Int16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(liveSessionPerSample, float_stereo_44_1kHz, 44100, 2, QAudioFormat::Float)
    ->Unit(benchmark::kMillisecond);
// Already at the target rate and channel count, so the other two cases show what conversion adds.
BENCHMARK_CAPTURE(liveSessionPerSample, int16_mono_16kHz, 16000, 1, QAudioFormat::Int16)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
