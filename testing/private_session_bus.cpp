/*
 * Starts a dbus-daemon on a configuration written into a temporary folder and learns the bus
 * address from the daemon's own output. start() writes one service file for each activatable
 * service, then the configuration, then runs the daemon and keeps the address it prints for
 * address(). Services and environment have to be set before start(), which is where they take
 * effect. stop() asks the daemon to end and kills it if it does not.
 */
#include "testing/private_session_bus.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tunestead::testing {

namespace {

constexpr int kBusWaitMs = 10000;

} // namespace

QString PrivateSessionBus::start()
{
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
        return u"dbus-daemon is not installed"_s;
    // A session bus without the system's service folders: only what the test names is started
    // on demand.
    QByteArray serviceFolder;
    if (!m_activatable.isEmpty()) {
        // Left empty when no services are set: the configuration then has no servicedir element
        // and the bus finds nothing to start on demand.
        serviceFolder = "<servicedir>" + m_folder.filePath(u"services"_s).toUtf8() + "</servicedir>";
        QDir().mkpath(m_folder.filePath(u"services"_s));
        for (auto it = m_activatable.constBegin(); it != m_activatable.constEnd(); ++it) {
            QFile service(m_folder.filePath(u"services/"_s + it.key() + u".service"_s));
            if (!service.open(QIODevice::WriteOnly))
                return u"Could not write the service file of "_s + it.key();
            service.write("[D-BUS Service]\nName=" + it.key().toUtf8() + "\nExec=" + it.value().toUtf8() + "\n");
        }
    }
    QFile config(m_folder.filePath(u"bus.conf"_s));
    if (!config.open(QIODevice::WriteOnly))
        return u"Could not write the bus configuration"_s;
    // unix:dir= lets the daemon choose the socket's name inside the folder, which is why the
    // address has to be read back from it.
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir="
        + m_folder.path().toUtf8()
        + "</listen>" + serviceFolder + "<auth>EXTERNAL</auth><policy context=\"default\">"
          "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
          "</policy></busconfig>\n");
    // Closing writes out QFile's buffer; the daemon opens the file by name and would otherwise
    // read an incomplete one.
    config.close();
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // --nofork keeps the daemon as the direct child of m_daemon, so stop() signals the right
    // process. --print-address=1 sends the address to standard output.
    m_daemon.start(u"dbus-daemon"_s,
        { u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s });
    if (!m_daemon.waitForStarted(kBusWaitMs))
        return u"dbus-daemon did not start: "_s + m_daemon.errorString();
    QByteArray line;
    // The address can arrive in pieces, so it is complete only at the newline. The wait fails on a
    // timeout and also when the daemon ends early.
    while (!line.endsWith('\n')) {
        if (!m_daemon.waitForReadyRead(kBusWaitMs))
            return u"dbus-daemon named no address: "_s + QString::fromLocal8Bit(m_daemon.readAllStandardError());
        line += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(line.trimmed());
    return {};
}

void PrivateSessionBus::stop()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(kBusWaitMs)) {
        m_daemon.kill();
        m_daemon.waitForFinished(kBusWaitMs);
    }
}

} // namespace tunestead::testing
