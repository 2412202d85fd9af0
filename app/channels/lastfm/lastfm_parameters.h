#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace tunestead {

/// The parameters of one Last.fm call, kept sorted by key (all keys are ASCII, so this is the
/// byte order the signature and the form encoding need).
using LastFMParameters = QMap<QString, QString>;

/// The "api_sig" of a call: MD5 (lower-case hex) of the UTF-8 text made of every key directly
/// followed by its value, in key order, then the shared secret. Values are used as they are,
/// empty ones included; "api_sig" and "format" must not be in `parameters` yet.
QString lastFMSignature(const LastFMParameters &parameters, const QString &sharedSecret);

/// application/x-www-form-urlencoded in UTF-8, keys in ascending order: every byte but the
/// unreserved ones (letters, digits, "-", ".", "_", "~") percent-encoded, the brackets of
/// indexed keys included, spaces as "%20".
QByteArray lastFMFormEncoded(const LastFMParameters &parameters);

} // namespace tunestead
