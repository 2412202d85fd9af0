/*
 * Remembers which token was rejected as a SHA-256 digest, where an empty digest means no new
 * sign-in is needed. Marking and checking both change it through setDigest(), which decides
 * whether listeners are told.
 */
#include "app/channels/enrichment/listen_brainz_sign_in_state.h"

#include <QCryptographicHash>

namespace tunestead {

ListenBrainzSignInState::ListenBrainzSignInState(QObject *parent)
    : QObject(parent)
{
}

QByteArray ListenBrainzSignInState::digest(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// Signals only when the flag flips: replacing one rejected token's digest with another's keeps it
// true and emits nothing, although markRejected() still returns true.
void ListenBrainzSignInState::setDigest(QByteArray value)
{
    const bool before = needsSignIn();
    m_rejectedDigest = std::move(value);
    if (before != needsSignIn())
        Q_EMIT needsSignInChanged(needsSignIn());
}

bool ListenBrainzSignInState::markRejected(const QString &token)
{
    QByteArray rejected = digest(token);
    if (rejected == m_rejectedDigest)
        return false;
    setDigest(std::move(rejected));
    return true;
}

bool ListenBrainzSignInState::isRejected(const QString &token)
{
    if (m_rejectedDigest.isEmpty())
        return false;
    if (digest(token) == m_rejectedDigest)
        return true;
    // Asking about a different token is what clears the mark, so this query can emit the signal.
    setDigest({});
    return false;
}

ListenBrainzSignInStateKey::Value ListenBrainzSignInStateKey::liveValue()
{
    return std::make_shared<ListenBrainzSignInState>();
}

ListenBrainzSignInStateKey::Value ListenBrainzSignInStateKey::testValue()
{
    return std::make_shared<ListenBrainzSignInState>();
}

} // namespace tunestead

#include "moc_listen_brainz_sign_in_state.cpp"
