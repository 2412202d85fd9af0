/*
 * Builds one process environment in the constructor and gives it to each process that start()
 * launches. The temporary folders it points to are removed with the instance, so its processes
 * have to end first. showWindowsOn() and useSessionBus() change the stored environment and so
 * reach only processes started afterwards.
 */
#include "testing/application_instance.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tunestead::testing {

ApplicationInstance::ApplicationInstance(QString program)
    : m_program(std::move(program))
{
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // QFile::open() creates a file but no missing folders, so writeSettings() needs this one to
    // exist.
    QDir(m_home.path()).mkpath(u"config/tunestead"_s);
    // Later inserts replace inherited values; the rest, such as PATH, stays as the test has it.
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
    m_environment.insert(u"TUNESTEAD_DATA_DIR"_s, dataFolder());
    m_environment.insert(u"HOME"_s, m_home.path());
    m_environment.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
    m_environment.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"share"_s));
    m_environment.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
    m_environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // No keyring and no desktop services of the user who runs the test.
    m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + m_runtime.filePath(u"no-bus"_s));
    m_environment.insert(u"QT_LOGGING_RULES"_s, u"*.debug=false"_s);
}

void ApplicationInstance::writeSettings(const QByteArray &ini)
{
    QFile file(m_home.filePath(u"config/tunestead/settings.ini"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
}

void ApplicationInstance::showWindowsOn(const QString &display)
{
    m_environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    m_environment.insert(u"DISPLAY"_s, display);
}

void ApplicationInstance::useSessionBus(const QString &address)
{
    m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
}

QString ApplicationInstance::socketPath() const
{
    // With user id 1000 the name ends in ".1000.socket".
    return QDir(m_runtime.path()).filePath(QStringLiteral(TUNESTEAD_BUNDLE_ID ".%1.socket").arg(getuid()));
}

void ApplicationInstance::start(QProcess &process, const QStringList &arguments) const
{
    process.setProcessEnvironment(m_environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(m_program, arguments);
}

bool ApplicationInstance::startListening(QProcess &process, const QStringList &arguments, int timeoutMs) const
{
    start(process, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        qWarning("Could not start %s: %s", qPrintable(m_program), qPrintable(process.errorString()));
        return false;
    }
    // The socket file stands for readiness; qWaitFor() keeps the test's events running while it
    // polls.
    return QTest::qWaitFor([this] { return QFile::exists(socketPath()); }, timeoutMs);
}

QString ApplicationProcess::readLog()
{
    // Reading drains the process's buffer, so the text is gathered in m_log and each call returns
    // all of it.
    m_log += QString::fromUtf8(readAllStandardError());
    return m_log;
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // SIGTERM gets five seconds before the process is killed.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace tunestead::testing
