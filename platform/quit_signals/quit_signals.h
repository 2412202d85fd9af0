#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tunestead {

/// Turns SIGTERM, SIGINT and SIGHUP (what a logout, `systemctl --user stop`, `kill` and Ctrl+C
/// send) into a request to quit on the application thread. The handler only writes the signal's
/// number to a pipe that a socket notifier reads. Once the first request is read the signals are
/// handled as before again, so a second one ends the process at once even when the quit hangs.
/// A signal the process was started to ignore (`nohup`) stays ignored.
///
/// One instance per process, made on the application thread.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    /// Puts back the dispositions found at construction.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    /// Whether the pipe could be made and the handlers installed.
    bool isActive() const { return m_notifier != nullptr; }

    /// "SIGTERM", "SIGINT", "SIGHUP", or the number.
    static QString signalName(int signalNumber);

Q_SIGNALS:
    /// The first handled signal has arrived; emitted once.
    void quitRequested(int signalNumber);

private:
    void readSignals();
    void restoreDispositions();

    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
};

} // namespace tunestead
