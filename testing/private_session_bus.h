#pragma once

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace tunestead::testing {

/// A D-Bus session bus of the test's own (dbus-daemon), so what a test puts on it (a panel's
/// StatusNotifierWatcher) reaches no other test running at the same time. It starts no services
/// (no keyring, no notification server) but those the test names: only what the test puts on
/// it is there.
class PrivateSessionBus
{
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;
    ~PrivateSessionBus() { stop(); }

    /// Services the bus starts on demand, by bus name: the program and its arguments. Set before
    /// `start()`.
    void setActivatableServices(const QMap<QString, QString> &execByName) { m_activatable = execByName; }
    /// The environment the daemon runs in, and with it what it starts on demand (a prompter
    /// needs DISPLAY). Set before `start()`; the test's own by default.
    void setEnvironment(const QProcessEnvironment &environment) { m_daemon.setProcessEnvironment(environment); }
    /// Empty when the bus runs; otherwise why it could not be started.
    QString start();
    /// The address, for DBUS_SESSION_BUS_ADDRESS or QDBusConnection::connectToBus.
    QString address() const { return m_address; }
    void stop();

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QMap<QString, QString> m_activatable;
};

} // namespace tunestead::testing
