#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tunestead::testing {

/// A private PulseAudio server: a null sink, and a source remapped from its monitor that counts
/// as a microphone (a monitor does not). Everything lives in temporary folders. After `stop()`,
/// `start()` runs a new server at the same address, as an audio server restarting does.
/// Needs pulseaudio, pulseaudio-utils and sox (scripts/setup installs them): a test that cannot
/// start one fails rather than skips, so the audio paths are never left untried.
class PrivatePulseAudio
{
public:
    ~PrivatePulseAudio() { stop(); }

    /// Empty when the server runs; otherwise why it could not be started.
    QString start();
    /// Plays a generated tone of `seconds` into the null sink; empty once the server lists it.
    QString playTone(double frequency, int seconds);
    /// The address this process's audio clients use (PULSE_SERVER).
    QByteArray serverAddress() const;
    /// Ends the server (and the tone) and returns once it is gone.
    void stop();

private:
    QString startServer();
    QString run(const QString &program, const QStringList &arguments);

    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_player;
    bool m_started = false;
};

} // namespace tunestead::testing
