#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace tunestead {

/// Whether the ListenBrainz account needs the user to connect again, because the service
/// rejected the stored token during background work. The token is kept: a rejection can pass
/// (a server hiccup, an account being repaired), and only the user should discard credentials.
/// The mark belongs to the rejected token alone, so connecting with a new one clears it.
/// Only a digest of the token is held. GUI thread.
class ListenBrainzSignInState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needsSignIn READ needsSignIn NOTIFY needsSignInChanged)

public:
    explicit ListenBrainzSignInState(QObject *parent = nullptr);

    bool needsSignIn() const { return !m_rejectedDigest.isEmpty(); }

    /// Marks `token` as rejected; true the first time for this token (the user is told then).
    bool markRejected(const QString &token);
    /// Whether `token` is the one rejected; a different token clears the mark.
    bool isRejected(const QString &token);

Q_SIGNALS:
    void needsSignInChanged(bool needsSignIn);

private:
    static QByteArray digest(const QString &token);
    void setDigest(QByteArray digest);

    QByteArray m_rejectedDigest;
};

/// The dependency `listenBrainzSignInState`: one shared object per context, kept until exit.
struct ListenBrainzSignInStateKey
{
    using Value = std::shared_ptr<ListenBrainzSignInState>;
    static constexpr const char *dependencyName = "listenBrainzSignInState";
    static Value liveValue();
    static Value testValue();
};

} // namespace tunestead
