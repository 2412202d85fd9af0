/*
 * Runs a sound server of its own for a test and sends a tone into it, by driving the command line
 * tools pulseaudio, pactl, sox and paplay. start() wraps startServer(), which builds the process
 * environment that the later tool runs share; that environment is what leads each tool to the
 * private server, so playTone() needs a start() before it. Failures travel as text, and an empty
 * string means success. stop() ends the player first, then the server.
 */
#include "testing/private_pulse_audio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

using namespace Qt::StringLiterals;

namespace tunestead::testing {

namespace {

// Milliseconds, used for each wait on its own: a start that runs four tools can take up to four
// times this.
constexpr int kToolWait = 10000;

} // namespace

QString PrivatePulseAudio::start()
{
    const QString failure = startServer();
    return failure.isEmpty() ? failure : u"No private PulseAudio server could be started: "_s + failure;
}

QString PrivatePulseAudio::startServer()
{
    // Looked up before anything starts, so a missing sox or paplay is named here and not first
    // noticed in playTone().
    for (const char *tool : { "pulseaudio", "pactl", "paplay", "sox" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return u"%1 is not installed (scripts/setup installs pulseaudio, pulseaudio-utils and sox)"_s.arg(
                QString::fromLatin1(tool));
    }
    if (!m_runtime.isValid() || !m_home.isValid())
        return u"no temporary folder"_s;
    // A runtime folder has to belong to its owner alone, mode 0700, under the XDG base directory
    // rules.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
    m_environment.insert(u"HOME"_s, m_home.path());
    // An inherited PULSE_SERVER would take precedence over the socket in the private runtime
    // folder and lead the tools to another server.
    m_environment.remove(u"PULSE_SERVER"_s);
    // A server takes a fixed name on the session bus and will not start while another holds it:
    // the tests run side by side on one bus, and a restarted server would meet its predecessor.
    m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + m_runtime.filePath(u"no-bus"_s));

    // -n skips the default startup script, so the server loads just the two modules named here,
    // and an idle time of -1 keeps it up while no client is connected.
    QString failure = run(u"pulseaudio"_s,
        { u"--daemonize=yes"_s, u"--exit-idle-time=-1"_s, u"-n"_s, u"--load=module-null-sink sink_name=fake"_s,
            u"--load=module-native-protocol-unix"_s });
    if (!failure.isEmpty())
        return failure;
    // Set before the pactl calls: if one of them fails, stop() still knows that a server has to be
    // ended.
    m_started = true;
    // The order counts: the remapped source reads the monitor of "fake", and "mic" can become the
    // default only once the module has made it.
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

QString PrivatePulseAudio::playTone(double frequency, int seconds)
{
    const QString file = m_home.filePath(u"tone.wav"_s);
    // For 440 Hz and 2 seconds this runs sox -n -r 44100 -c 2 tone.wav synth 2 sine 440 vol 0.7,
    // where -n stands for no input file.
    const QString failure = run(u"sox"_s,
        { u"-n"_s, u"-r"_s, u"44100"_s, u"-c"_s, u"2"_s, file, u"synth"_s, QString::number(seconds), u"sine"_s,
            QString::number(frequency), u"vol"_s, u"0.7"_s });
    if (!failure.isEmpty())
        return failure;
    m_player.setProcessEnvironment(m_environment);
    m_player.start(u"paplay"_s, { file });
    if (!m_player.waitForStarted(kToolWait))
        return u"paplay did not start"_s;
    // Playing once the server lists the stream, so the sample does not begin with silence.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kToolWait) {
        QProcess list;
        list.setProcessEnvironment(m_environment);
        list.start(u"pactl"_s, { u"list"_s, u"short"_s, u"sink-inputs"_s });
        // The list is looked at before the player's state, so a stream already listed counts as
        // success.
        if (list.waitForFinished(kToolWait) && !list.readAllStandardOutput().trimmed().isEmpty())
            return {};
        if (m_player.state() == QProcess::NotRunning)
            return u"paplay ended: "_s + QString::fromLocal8Bit(m_player.readAllStandardError()).trimmed();
        QThread::msleep(50);
    }
    return u"the tone never reached the server"_s;
}

QByteArray PrivatePulseAudio::serverAddress() const
{
    // PulseAudio's unix protocol module puts its socket here under XDG_RUNTIME_DIR. The folder
    // lives as long as this object, so the address survives a stop() and start().
    return "unix:" + QDir(m_runtime.path()).filePath(u"pulse/native"_s).toUtf8();
}

void PrivatePulseAudio::stop()
{
    if (m_player.state() != QProcess::NotRunning) {
        m_player.kill();
        m_player.waitForFinished(kToolWait);
    }
    // Reads and clears the flag in one step, so the destructor does nothing more after an explicit
    // stop().
    if (!std::exchange(m_started, false))
        return;
    run(u"pulseaudio"_s, { u"--kill"_s });
    // --kill only signals: a new server at the same address must not meet the old one.
    QElapsedTimer waited;
    waited.start();
    // --check exits with 0 while a server runs, so an empty result from run() means it is still
    // there.
    while (waited.elapsed() < kToolWait && run(u"pulseaudio"_s, { u"--check"_s }).isEmpty())
        QThread::msleep(20);
}

QString PrivatePulseAudio::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(program, arguments);
    // Also false when the program could not be started at all. Returning destroys the QProcess,
    // which kills a program that is still running.
    if (!process.waitForFinished(kToolWait))
        return program + u" did not finish"_s;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + u" failed: "_s + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return {};
}

} // namespace tunestead::testing
