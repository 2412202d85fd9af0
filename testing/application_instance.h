#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tunestead::testing {

/// The built `tunestead` program as a test runs it: in private folders (runtime, data, settings,
/// home), offscreen and with no session bus, so no keyring or desktop service of the user who
/// runs the test is reached. Every process started through it shares those folders.
class ApplicationInstance
{
public:
    explicit ApplicationInstance(QString program);
    ApplicationInstance(const ApplicationInstance &) = delete;
    ApplicationInstance &operator=(const ApplicationInstance &) = delete;

    QString program() const { return m_program; }
    QProcessEnvironment environment() const { return m_environment; }

    /// The data folder the processes share (TUNESTEAD_DATA_DIR).
    QString dataFolder() const { return m_home.filePath(QStringLiteral("data")); }
    /// Replaces the settings file.
    void writeSettings(const QByteArray &ini);
    /// Shows the windows of the processes started from now on on the X display `display`
    /// instead of offscreen, where a test can see them.
    void showWindowsOn(const QString &display);
    /// Gives the processes started from now on the session bus at `address` (a private one of
    /// the test's, with no services of the user) instead of none.
    void useSessionBus(const QString &address);
    /// The socket the first instance listens on.
    QString socketPath() const;

    void start(QProcess &process, const QStringList &arguments) const;
    /// Starts `process` and waits until it listens on its socket, as the instance that later
    /// launches hand their links to. False when it did not within `timeoutMs`.
    bool startListening(QProcess &process, const QStringList &arguments, int timeoutMs) const;

private:
    QString m_program;
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
};

/// A process of the program that keeps what it wrote to standard error.
class ApplicationProcess : public QProcess
{
public:
    /// Everything written so far.
    QString readLog();

private:
    QString m_log;
};

/// Ends a process the test started, and waits for it.
void stopProcess(QProcess &process);

} // namespace tunestead::testing
