#include "platform/recognition/pulse_audio_capture_device.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace tunestead {

namespace {

constexpr int kRate = 16000;
// Small fragments: a stop never waits long, and a full sample is noticed promptly.
constexpr std::uint32_t kFragmentBytes = kRate * 2 / 10;
// A server that is there answers within milliseconds on an idle machine, but the bound also holds
// its first fragment (a tenth of a second of sound) and this thread's turn on a machine busy with
// other work, where a server that is there must not be reported missing; one that hangs is still
// not waited on long.
constexpr qint64 kAnswerBoundMs = 5000;

QString errorText(int error)
{
    return QString::fromUtf8(pa_strerror(error));
}

/// Runs one round of `loop`, waiting up to `timeoutMs` (-1: until something happens). False when
/// the loop failed.
bool iterate(pa_mainloop *loop, qint64 timeoutMs)
{
    const int timeoutUs = timeoutMs < 0 ? -1 : int(timeoutMs * 1000);
    if (pa_mainloop_prepare(loop, timeoutUs) < 0 || pa_mainloop_poll(loop) < 0)
        return false;
    return pa_mainloop_dispatch(loop) >= 0;
}

/// One connection to the audio server, driven by a mainloop its owner iterates on one thread:
/// either a record stream from the default input, or a listing of the inputs.
class Connection
{
public:
    enum class Purpose
    {
        record,
        listInputs
    };
    struct Failure
    {
        bool serverMissing = false;
        QString reason;
    };

    Connection(pa_mainloop *loop, Purpose purpose)
        : m_purpose(purpose)
        , m_context(pa_context_new(pa_mainloop_get_api(loop), "Tunestead"))
    {
    }
    ~Connection()
    {
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    /// Takes the captured PCM, on the mainloop's thread.
    std::function<void(const void *data, size_t bytes)> onAudio;

    void begin()
    {
        if (!m_context) {
            fail(false, QStringLiteral("the audio client could not be set up"));
            return;
        }
        pa_context_set_state_callback(m_context, &Connection::contextChanged, this);
        // The server the user's configuration names (PULSE_SERVER, client.conf, the session's
        // socket); a desktop's socket activation starts it, we spawn nothing.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            failConnecting(pa_context_errno(m_context));
    }

    const std::optional<Failure> &failure() const { return m_failure; }
    /// The listing is complete.
    bool isListed() const { return m_listed; }
    int inputCount() const { return m_inputs; }

private:
    void fail(bool serverMissing, const QString &reason)
    {
        if (!m_failure)
            m_failure = Failure { serverMissing, reason };
    }

    void failConnecting(int error)
    {
        // A server that is there but refuses us is no missing server.
        const bool refused = error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY || error == PA_ERR_VERSION
            || error == PA_ERR_PROTOCOL || error == PA_ERR_NOTSUPPORTED;
        if (refused)
            fail(false, QStringLiteral("the audio server refused the connection (%1)").arg(errorText(error)));
        else
            fail(true, QStringLiteral("no audio server is running (%1)").arg(errorText(error)));
    }

    static void contextChanged(pa_context *context, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->m_contextReady = true;
            if (self->m_purpose == Purpose::record)
                self->openStream();
            else
                self->listInputs();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (self->m_contextReady)
                self->fail(
                    false, QStringLiteral("the audio server went away (%1)").arg(errorText(pa_context_errno(context))));
            else
                self->failConnecting(pa_context_errno(context));
            break;
        default:
            break;
        }
    }

    void openStream()
    {
        const pa_sample_spec format { PA_SAMPLE_S16LE, kRate, 1 };
        m_stream = pa_stream_new(m_context, "Recognition sample", &format, nullptr);
        if (!m_stream) {
            failStream(pa_context_errno(m_context));
            return;
        }
        pa_stream_set_state_callback(m_stream, &Connection::streamChanged, this);
        pa_stream_set_read_callback(m_stream, &Connection::readable, this);
        pa_buffer_attr attributes;
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(-1);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = kFragmentBytes;
        // The default input: the one the user chose in the desktop's sound settings.
        if (pa_stream_connect_record(m_stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
            failStream(pa_context_errno(m_context));
    }

    void failStream(int error)
    {
        if (m_streamReady)
            fail(false, QStringLiteral("the audio server dropped the stream (%1)").arg(errorText(error)));
        else if (error == PA_ERR_NOENTITY)
            fail(false, QStringLiteral("no audio input device is available"));
        else
            fail(false, QStringLiteral("the audio input could not be opened (%1)").arg(errorText(error)));
    }

    static void streamChanged(pa_stream *stream, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->m_streamReady = true;
            break;
        case PA_STREAM_FAILED:
            self->failStream(pa_context_errno(self->m_context));
            break;
        case PA_STREAM_TERMINATED:
            self->fail(false, QStringLiteral("the audio stream ended"));
            break;
        default:
            break;
        }
    }

    static void readable(pa_stream *stream, size_t, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                self->failStream(pa_context_errno(self->m_context));
                return;
            }
            if (bytes == 0)
                return;
            // No data with a length is a hole in the stream: nothing to keep.
            if (data && self->onAudio)
                self->onAudio(data, bytes);
            pa_stream_drop(stream);
        }
    }

    void listInputs()
    {
        pa_operation *operation = pa_context_get_source_info_list(m_context, &Connection::listed, this);
        if (!operation) {
            fail(false, QStringLiteral("the audio server did not list its inputs"));
            return;
        }
        pa_operation_unref(operation);
    }

    static void listed(pa_context *, const pa_source_info *info, int last, void *userdata)
    {
        auto *self = static_cast<Connection *>(userdata);
        if (last < 0) {
            self->fail(false, QStringLiteral("the audio server did not list its inputs"));
            return;
        }
        if (last > 0) {
            self->m_listed = true;
            return;
        }
        // A monitor of an output records what is played, not a microphone.
        if (info && info->monitor_of_sink == PA_INVALID_INDEX)
            ++self->m_inputs;
    }

    Purpose m_purpose;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_contextReady = false;
    bool m_streamReady = false;
    bool m_listed = false;
    int m_inputs = 0;
    std::optional<Failure> m_failure;
};

/// Runs a connection of `purpose` on this thread until `done` or a failure, up to the bound.
/// The failure, if any; a connection that did not finish in time counts as a missing server.
template<typename Done>
std::optional<Connection::Failure> runBriefly(
    Connection::Purpose purpose, const std::function<void(Connection &)> &setUp, Done done)
{
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return Connection::Failure { false, QStringLiteral("the audio client could not be set up") };
    std::optional<Connection::Failure> failure;
    {
        Connection connection(loop, purpose);
        setUp(connection);
        connection.begin();
        QElapsedTimer waited;
        waited.start();
        while (!connection.failure() && !done(connection)) {
            const qint64 left = kAnswerBoundMs - waited.elapsed();
            if (left <= 0 || !iterate(loop, left))
                break;
        }
        if (connection.failure())
            failure = connection.failure();
        else if (!done(connection))
            failure = Connection::Failure { true,
                QStringLiteral("the audio server did not answer within %1 s").arg(kAnswerBoundMs / 1000) };
    }
    pa_mainloop_free(loop);
    return failure;
}

} // namespace

/// A record connection on a thread of its own, which runs its mainloop until stopped or failed.
class PulseAudioCaptureDevice::Stream
{
public:
    struct Events
    {
        /// On the stream's thread.
        std::function<void(QByteArray pcm)> audio;
        /// On the stream's thread, once, unless stopped first.
        std::function<void(bool serverMissing, QString reason)> failed;
    };

    explicit Stream(Events events)
        : m_events(std::move(events))
        , m_loop(pa_mainloop_new())
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Stream()
    {
        m_stopping = true;
        if (m_loop)
            pa_mainloop_wakeup(m_loop);
        m_thread.join();
        if (m_loop)
            pa_mainloop_free(m_loop);
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

private:
    void run()
    {
        if (!m_loop) {
            m_events.failed(false, QStringLiteral("the audio client could not be set up"));
            return;
        }
        Connection connection(m_loop, Connection::Purpose::record);
        connection.onAudio = [this](const void *data, size_t bytes) {
            m_events.audio(QByteArray(static_cast<const char *>(data), qsizetype(bytes)));
        };
        connection.begin();
        while (!m_stopping && !connection.failure()) {
            if (!iterate(m_loop, -1)) {
                connection.onAudio = {};
                if (!m_stopping)
                    m_events.failed(false, QStringLiteral("the audio client failed"));
                return;
            }
        }
        if (!m_stopping && connection.failure())
            m_events.failed(connection.failure()->serverMissing, connection.failure()->reason);
    }

    Events m_events;
    pa_mainloop *m_loop;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

PulseAudioCaptureDevice::PulseAudioCaptureDevice(QObject *parent)
    : AudioCaptureDevice(parent)
{
}

PulseAudioCaptureDevice::~PulseAudioCaptureDevice()
{
    // Joins the stream's thread before this object goes: nothing is posted to it afterwards.
    stop();
}

bool PulseAudioCaptureDevice::start()
{
    if (m_stream)
        return true;
    m_error.clear();
    const quint64 generation = ++m_generation;
    m_stream = std::make_unique<Stream>(Stream::Events {
        .audio =
            [this, generation](QByteArray pcm) {
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, pcm = std::move(pcm)] {
                        if (generation != m_generation)
                            return;
                        m_serverMissing = false;
                        Q_EMIT framesCaptured(pcm);
                    },
                    Qt::QueuedConnection);
            },
        .failed =
            [this, generation](bool serverMissing, QString reason) {
                QMetaObject::invokeMethod(
                    this, [this, generation, serverMissing, reason] { lose(generation, serverMissing, reason); },
                    Qt::QueuedConnection);
            },
    });
    return true;
}

void PulseAudioCaptureDevice::stop()
{
    if (!m_stream)
        return;
    ++m_generation;
    m_stream.reset();
}

void PulseAudioCaptureDevice::lose(quint64 generation, bool serverMissing, const QString &reason)
{
    if (generation != m_generation)
        return;
    ++m_generation;
    m_stream.reset();
    m_serverMissing = serverMissing;
    m_error = reason;
    Q_EMIT streamLost(reason);
}

bool PulseAudioCaptureDevice::isActive() const
{
    return m_stream != nullptr;
}

QAudioFormat PulseAudioCaptureDevice::format() const
{
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

bool PulseAudioCaptureDevice::probe()
{
    bool heard = false;
    const std::optional<Connection::Failure> failure = runBriefly(
        Connection::Purpose::record,
        [&heard](Connection &connection) { connection.onAudio = [&heard](const void *, size_t) { heard = true; }; },
        [&heard](const Connection &) { return heard; });
    m_serverMissing = failure && failure->serverMissing;
    m_error = failure ? failure->reason : QString();
    return !failure;
}

PulseAudioCaptureDevice::Inputs PulseAudioCaptureDevice::inputs()
{
    int count = 0;
    const std::optional<Connection::Failure> failure = runBriefly(
        Connection::Purpose::listInputs, [](Connection &) {},
        [&count](const Connection &connection) {
            count = connection.inputCount();
            return connection.isListed();
        });
    if (failure)
        return failure->serverMissing ? Inputs::noServer : Inputs::none;
    return count > 0 ? Inputs::available : Inputs::none;
}

AudioCaptureDeviceFactory PulseAudioCaptureDevice::factory()
{
    return [] { return std::make_unique<PulseAudioCaptureDevice>(); };
}

} // namespace tunestead

#include "moc_pulse_audio_capture_device.cpp"
