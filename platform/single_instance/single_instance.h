#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QLocalServer;

namespace tunestead {

/// Keeps Tunestead to one process per user. The first launch listens on a local socket in
/// $XDG_RUNTIME_DIR; a later launch hands its URL (or a plain reopen) to it and exits.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Role
    {
        Primary,
        Forwarded,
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

    bool isPrimary() const { return m_server != nullptr; }
    QString socketPath() const { return m_socketPath; }

    static QString defaultSocketPath();

Q_SIGNALS:
    /// A later launch asked to open this URL (only this application's own scheme is passed on).
    /// `activationToken`: the one it handed over, empty when none.
    void urlReceived(const QUrl &url, const QString &activationToken);
    /// A later launch without a URL: the user reopened the application.
    void reopenRequested(const QString &activationToken);

private:
    bool forward(const QUrl &url, WithoutURL withoutURL, const QString &activationToken);
    void handleConnection();
    void handleLine(const QByteArray &line, QString &token);

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};

} // namespace tunestead
