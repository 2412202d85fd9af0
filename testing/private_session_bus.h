#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tunestead::testing {

/// A D-Bus session bus of the test's own (dbus-daemon), so what a test puts on it (a panel's
/// StatusNotifierWatcher) reaches no other test running at the same time. It starts no services
/// (no keyring, no notification server): only what the test puts on it is there.
class PrivateSessionBus
{
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;
    ~PrivateSessionBus() { stop(); }

    /// Empty when the bus runs; otherwise why it could not be started.
    QString start();
    /// The address, for DBUS_SESSION_BUS_ADDRESS or QDBusConnection::connectToBus.
    QString address() const { return m_address; }
    void stop();

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};

} // namespace tunestead::testing
