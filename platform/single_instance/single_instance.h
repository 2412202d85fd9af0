#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QLocalServer;

namespace tunestead {

/// Keeps Tunestead to one process per user and data folder. The first launch holds a lock on a
/// guard file in the data folder and listens on a local socket in the user's runtime folder; a
/// later launch hands its URL (or a plain reopen) to it and exits. Nothing is handed to a socket
/// or a process of another user.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    /// `guardPath`: the file the primary instance keeps locked while it runs, so that no two use
    /// one database; empty for none (the socket alone decides).
    explicit SingleInstance(
        QString socketPath = defaultSocketPath(), QString guardPath = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Role
    {
        /// This one runs; when it cannot listen, problem() says why later launches cannot reach it.
        Primary,
        Forwarded,
        /// Another instance holds the guard and could not be handed the launch: problem() says why.
        Failed
    };
    /// What a later launch without a URL asks of the running one.
    enum class WithoutURL
    {
        /// Its window: the user started the application again from the launcher.
        reopen,
        /// Nothing (a launch with --hidden, as the login item starts it).
        stayHidden
    };

    /// Becomes the primary instance, or forwards `url` (when empty, what `withoutURL` says) to the
    /// running one, with the launch's `activationToken` (its XDG_ACTIVATION_TOKEN, empty when it has
    /// none) so that the running one may take the focus with it on Wayland; an instance of an older
    /// version acknowledges the token and ignores it. Blocks briefly: meant for main() before the
    /// event loop runs.
    Role claimOrForward(
        const QUrl &url = {}, WithoutURL withoutURL = WithoutURL::reopen, const QString &activationToken = {});

    bool isPrimary() const { return m_isPrimary; }
    /// Whether later launches can hand their links to this primary instance.
    bool isListening() const { return m_server != nullptr; }
    QString socketPath() const { return m_socketPath; }
    /// Why the claim failed, or why this primary instance does not listen; empty when neither.
    QString problem() const { return m_problem; }

    /// The socket in the user's runtime folder ($XDG_RUNTIME_DIR, else the 0700 folder Qt makes
    /// in the temporary folder); empty when that folder is not the user's alone.
    static QString defaultSocketPath();
    /// Why there is no runtime folder of the user's alone for the socket, naming the folder, its
    /// owner and mode, and what to do; empty when there is one.
    static QString runtimeFolderProblem();
    /// Where an older version listened without $XDG_RUNTIME_DIR: in the shared temporary folder.
    static QString olderVersionSocketPath();
    /// Where an instance started without $XDG_RUNTIME_DIR listens, in the folder Qt falls back to,
    /// for a launch that has the variable; empty unless that folder is the user's own, 0700 and
    /// not a link.
    static QString fallbackSocketPath();
    /// Also hands a launch to a program at `path` (after the same owner and peer checks), before
    /// the guard is taken, each path in the order given: an older version that listens there
    /// holds no guard. An empty path is none.
    void alsoAskAt(const QString &path) { m_otherSocketPaths << path; }

Q_SIGNALS:
    /// A later launch asked to open this URL (only this application's own scheme is passed on).
    /// `activationToken`: the one it handed over, empty when none.
    void urlReceived(const QUrl &url, const QString &activationToken);
    /// A later launch without a URL: the user reopened the application.
    void reopenRequested(const QString &activationToken);

private:
    bool forward(const QUrl &url, WithoutURL withoutURL, const QString &activationToken);
    bool forwardTo(const QString &path, const QUrl &url, WithoutURL withoutURL, const QString &activationToken);
    static QString socketFileName();
    /// What a launch that found an instance running but could not reach it adds: where that one
    /// may listen, and that quitting it is the way out.
    static QString unreachedInstanceAdvice();
    /// What a launch says when there is no socket path.
    static QString noSocketProblem();
    /// Hands nothing to the socket at the path, for `problem`.
    void refuse(const QString &problem);
    enum class Guard
    {
        taken,
        /// By a running instance.
        held,
        /// The file cannot be opened or locked at all.
        unusable
    };
    Guard takeGuard();
    bool listen();
    void handleConnection();
    void handleLine(const QByteArray &line, QString &token);

    QString m_socketPath;
    QString m_guardPath;
    QStringList m_otherSocketPaths;
    /// The open guard file, locked while this instance runs; -1 when none.
    int m_guard = -1;
    bool m_isPrimary = false;
    QString m_problem;
    bool m_refusalLogged = false;
    QLocalServer *m_server = nullptr;
};

} // namespace tunestead
