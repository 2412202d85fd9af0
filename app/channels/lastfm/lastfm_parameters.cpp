/*
 * Prepares a call's parameters for sending: one function signs them, the other encodes them as a
 * form body.
 */
#include "app/channels/lastfm/lastfm_parameters.h"

#include <QCryptographicHash>
#include <QUrl>

namespace tunestead {

QString lastFMSignature(const LastFMParameters &parameters, const QString &sharedSecret)
{
    QString text;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        text += it.key() + it.value();
    // With a=1, b=2 and the secret "s", the hashed text is "a1b2s".
    text += sharedSecret;
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QByteArray lastFMFormEncoded(const LastFMParameters &parameters)
{
    QByteArray encoded;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        // Puts the separator before every pair but the first, giving "a=1&b=2".
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
    }
    return encoded;
}

} // namespace tunestead
