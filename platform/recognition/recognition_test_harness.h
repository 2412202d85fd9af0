#pragma once

#include "kit/async/clock.h"
#include "kit/keychain/memory_keychain_store.h"
#include "kit/settings/settings.h"
#include "platform/recognition/managed_recognition_session.h"
#include "platform/recognition/recognition_service_settings.h"
#include "platform/recognition/test_audio_capture_device.h"
#include "testing/fake_http_server.h"
#include "testing/wait_for_task.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <memory>
#include <optional>

namespace tunestead::recognition_testing {

inline constexpr int kLocalIoWait = 10000;
inline const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
inline const QString kAudDToken = QStringLiteral("audd-token-1234");
inline const QString kAccessKey = QStringLiteral("acr-access-key");
inline const QString kSecret = QStringLiteral("acr-secret");

/// One form field of a multipart body as the fake server received it.
struct FormPart
{
    QByteArray name;
    QByteArray fileName;
    QByteArray contentType;
    QByteArray content;
};

/// Splits a multipart/form-data body at the boundary its Content-Type names.
inline QList<FormPart> formParts(const testing::RecordedRequest &request)
{
    const QByteArray contentType = request.header("Content-Type");
    const qsizetype at = contentType.indexOf("boundary=");
    if (!contentType.startsWith("multipart/form-data") || at < 0)
        return {};
    const QByteArray delimiter = "--" + contentType.mid(at + 9);
    QList<FormPart> parts;
    const QByteArray &body = request.body;
    qsizetype start = body.indexOf(delimiter);
    while (start >= 0) {
        start += delimiter.size();
        if (body.mid(start, 2) == "--")
            break;
        start += 2; // CRLF after the delimiter
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), start);
        if (next < 0)
            return {};
        const QByteArray part = body.mid(start, next - start);
        const qsizetype headersEnd = part.indexOf("\r\n\r\n");
        FormPart parsed;
        for (const QByteArray &line : part.left(headersEnd).split('\n')) {
            const QByteArray header = line.trimmed();
            if (header.startsWith("Content-Type: "))
                parsed.contentType = header.mid(14);
            if (!header.startsWith("Content-Disposition: form-data;"))
                continue;
            for (const QByteArray &parameter : header.mid(31).split(';')) {
                const QByteArray trimmed = parameter.trimmed();
                const QByteArray value = trimmed.mid(trimmed.indexOf('=') + 1).replace('"', "");
                if (trimmed.startsWith("name="))
                    parsed.name = value;
                else if (trimmed.startsWith("filename="))
                    parsed.fileName = value;
            }
        }
        parsed.content = part.mid(headersEnd + 4);
        parts.append(parsed);
        start = next + 2;
    }
    return parts;
}

inline QByteArray field(const QList<FormPart> &parts, const QByteArray &name)
{
    for (const FormPart &part : parts) {
        if (part.name == name)
            return part.content;
    }
    return {};
}

/// Runs the event loop until `done` (local I/O with the fake server only). Unlike
/// QTest::qWaitFor it does not sleep between rounds, so each exchange takes no longer than it must.
template<typename Predicate> bool waitForLocalIo(Predicate done)
{
    QElapsedTimer timer;
    timer.start();
    // Wakes the loop now and then, so a wait that nothing ends still gives up.
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (timer.elapsed() > kLocalIoWait)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

/// The header fields and samples of a mono 16-bit WAV.
struct DecodedWav
{
    bool valid = false;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    QList<qint16> samples;
};

inline DecodedWav decodeWav(const QByteArray &wav)
{
    DecodedWav decoded;
    if (wav.size() < 44 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE" || wav.mid(36, 4) != "data")
        return decoded;
    const char *data = wav.constData();
    decoded.channels = qFromLittleEndian<quint16>(data + 22);
    decoded.sampleRate = int(qFromLittleEndian<quint32>(data + 24));
    decoded.bitsPerSample = qFromLittleEndian<quint16>(data + 34);
    const quint32 bytes = qFromLittleEndian<quint32>(data + 40);
    if (qsizetype(bytes) != wav.size() - 44)
        return decoded;
    decoded.samples.resize(bytes / 2);
    if (!decoded.samples.isEmpty())
        qFromLittleEndian<qint16>(data + 44, decoded.samples.size(), decoded.samples.data());
    decoded.valid = true;
    return decoded;
}

/// Frequency from the sign changes of a steady tone.
inline double dominantFrequency(const QList<qint16> &samples, int rate)
{
    if (samples.isEmpty() || rate <= 0)
        return 0;
    int crossings = 0;
    for (qsizetype i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    }
    return crossings / 2.0 / (double(samples.size()) / rate);
}

/// A `result()` in flight, driven by the test.
class PendingResult
{
public:
    explicit PendingResult(QCoro::Task<SessionResult> task)
        : m_result(std::make_shared<std::optional<SessionResult>>())
        , m_task(collect(std::move(task), m_result))
    {
    }

    bool isDone() const { return m_result->has_value(); }
    /// Waits for local I/O (the fake server) until the result is in.
    bool waitUntilDone() const
    {
        return waitForLocalIo([this] { return isDone(); });
    }
    const SessionResult &result() const { return **m_result; }

private:
    static QCoro::Task<void> collect(QCoro::Task<SessionResult> task, std::shared_ptr<std::optional<SessionResult>> out)
    {
        SessionResult result = co_await std::move(task);
        *out = std::move(result);
    }

    std::shared_ptr<std::optional<SessionResult>> m_result;
    QCoro::Task<void> m_task;
};

/// The live session over a test clock, in-memory settings and keychain, a fake HTTP server
/// and a test capture device (48 kHz stereo unless told otherwise).
class RecognitionHarness
{
public:
    explicit RecognitionHarness(QAudioFormat deviceFormat = ToneGenerator::format(48000, 2, QAudioFormat::Int16),
        std::shared_ptr<MemoryKeychainStore> store = std::make_shared<MemoryKeychainStore>())
        : format(deviceFormat)
        , keychain(std::move(store))
    {
        makeProvider([this] {
            auto made = std::make_unique<TestAudioCaptureDevice>(format);
            device = made.get();
            if (!failure.isEmpty())
                made->failStarts(failure);
            ++devicesMade;
            return std::unique_ptr<AudioCaptureDevice>(std::move(made));
        });
    }

    /// Records from the devices `captureDevice` makes instead.
    explicit RecognitionHarness(AudioCaptureDeviceFactory captureDevice) { makeProvider(std::move(captureDevice)); }

    void makeProvider(AudioCaptureDeviceFactory captureDevice)
    {
        provider = std::make_unique<ManagedRecognitionSessionProvider>(ManagedRecognitionEnvironment {
            .clock = clock,
            .date = DateGenerator::constant(kNow),
            .settings = settings.get(),
            .keychain = keychain,
            .captureDevice = std::move(captureDevice),
        });
    }

    ~RecognitionHarness()
    {
        provider.reset();
        TestClock::drainPostedWork();
    }

    void useAudD(const QString &token = kAudDToken)
    {
        settings->setValue(RecognitionServiceSettings::recognitionService(), QStringLiteral("audd"));
        settings->setValue(RecognitionServiceSettings::auddHost(), server.baseUrl().toString());
        if (!token.isEmpty())
            setCredential(RecognitionServiceSettings::auddTokenAccount(), token);
    }

    void useACRCloud(const QString &accessKey = kAccessKey, const QString &secret = kSecret)
    {
        settings->setValue(RecognitionServiceSettings::recognitionService(), QStringLiteral("acrcloud"));
        settings->setValue(RecognitionServiceSettings::acrcloudHost(), server.baseUrl().toString());
        if (!accessKey.isEmpty())
            setCredential(RecognitionServiceSettings::acrAccessKeyAccount(), accessKey);
        if (!secret.isEmpty())
            setCredential(RecognitionServiceSettings::acrSecretAccount(), secret);
    }

    void setCredential(const QString &account, const QString &value)
    {
        testing::waitForTask(keychain->set(RecognitionServiceSettings::keychainService(), account, value));
    }

    /// A prepared session.
    std::shared_ptr<ManagedRecognitionSession> preparedSession()
    {
        auto session = provider->createSession();
        testing::waitForTask(session->prepare());
        return session;
    }

    /// A tone in the device format; generated once per run, many tests feed the same one.
    QByteArray tone(double seconds, double frequency = 440, double amplitude = 0.5) const
    {
        static QHash<QString, QByteArray> cache;
        const QString key = QStringLiteral("%1/%2/%3/%4/%5/%6")
                                .arg(format.sampleRate())
                                .arg(format.channelCount())
                                .arg(int(format.sampleFormat()))
                                .arg(seconds)
                                .arg(frequency)
                                .arg(amplitude);
        auto found = cache.find(key);
        if (found == cache.end())
            found = cache.insert(key, ToneGenerator::sine(format, seconds, frequency, amplitude));
        return *found;
    }

    /// Feeds in 20 ms buffers, as a device does.
    void feed(const QByteArray &pcm)
    {
        QVERIFY(device);
        device->feedInChunks(pcm, format.bytesForDuration(20000));
    }

    /// Records a whole sample of `pcm` and waits for the answer.
    SessionResult recognize(const QByteArray &pcm)
    {
        const auto session = preparedSession();
        PendingResult pending(session->result());
        feed(pcm);
        clock->advance(std::chrono::seconds(12));
        if (!pending.waitUntilDone())
            return SessionResult::error(QStringLiteral("test"), -1, QStringLiteral("no result"));
        return pending.result();
    }

    QAudioFormat format;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    testing::FakeHttpServer server;
    /// The device the pipeline made last; the pipeline owns it.
    QPointer<TestAudioCaptureDevice> device;
    int devicesMade = 0;
    /// Makes new devices fail to start with this reason.
    QString failure;
    std::unique_ptr<ManagedRecognitionSessionProvider> provider;
};

} // namespace tunestead::recognition_testing
