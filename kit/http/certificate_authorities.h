#pragma once

#include <QByteArray>

namespace tunestead {

/// Adds the certificate authorities that SSL_CERT_FILE (a PEM file) and SSL_CERT_DIR (folders of
/// PEM files, separated by ':') name to the default TLS configuration, which every later
/// connection starts from. OpenSSL's tools read these variables and Qt does not: a self-hosted
/// server's authority kept only there would otherwise be untrusted. Answers how many were added.
int addCertificateAuthoritiesFromEnvironment();

} // namespace tunestead
