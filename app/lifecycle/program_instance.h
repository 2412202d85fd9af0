#pragma once

// Test support for the tests that run the built `tunestead` program: private folders for one
// instance and the environment that points it at them.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace tunestead::lifecycle_testing {

constexpr int kProgramWaitMs = 20000;

class ProgramInstance
{
public:
    enum class SessionBus
    {
        /// No keyring and no desktop services of the user who runs the test.
        none,
        /// The session bus of the test run (scripts/test gives it a private keyring).
        inherited,
    };

    /// `dataFolder`: where the program keeps its database; a private one when empty.
    explicit ProgramInstance(SessionBus bus = SessionBus::none, const QString &dataFolder = {})
    {
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(m_home.path()).mkpath(QStringLiteral("config/tunestead"));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_environment.insert(QStringLiteral("TUNESTEAD_DATA_DIR"),
            dataFolder.isEmpty() ? m_home.filePath(QStringLiteral("data")) : dataFolder);
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("share")));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (bus == SessionBus::none) {
            m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                QStringLiteral("unix:path=") + m_runtime.filePath(QStringLiteral("no-bus")));
        }
        m_environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    }

    void writeSettings(const QByteArray &ini)
    {
        QFile file(m_home.filePath(QStringLiteral("config/tunestead/settings.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }

    /// The socket the first instance listens on.
    QString socketPath() const
    {
        return QDir(m_runtime.path()).filePath(QStringLiteral(TUNESTEAD_BUNDLE_ID ".%1.socket").arg(getuid()));
    }

    void start(QProcess &process, const QStringList &arguments) const
    {
        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(TUNESTEAD_EXECUTABLE), arguments);
    }

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
};

/// Ends a process the test started, and waits for it.
inline void stopProgram(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace tunestead::lifecycle_testing
