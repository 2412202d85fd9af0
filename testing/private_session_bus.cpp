#include "testing/private_session_bus.h"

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
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start(u"dbus-daemon"_s, { u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s });
    if (!m_daemon.waitForStarted(kBusWaitMs))
        return u"dbus-daemon did not start: "_s + m_daemon.errorString();
    QByteArray line;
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
