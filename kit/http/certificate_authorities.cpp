/*
 * Extends the process-wide default TLS configuration with certificates named by two environment
 * variables. It gathers the paths, reads PEM certificates from each, drops those already known,
 * and installs the enlarged list only if something new was found. Connections configured earlier
 * keep their own settings, so it has to run before them.
 */
#include "kit/http/certificate_authorities.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcCertificates, TUNESTEAD_BUNDLE_ID ".Certificates")

QList<QSslCertificate> certificatesIn(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile())
        return QSslCertificate::fromPath(path, QSsl::Pem);
    QList<QSslCertificate> found;
    if (!info.isDir())
        return found;
    const QDir folder(path);
    // Only the folder's own files are read, not its subfolders, and sorting by name keeps the
    // order stable between runs.
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files | QDir::Readable, QDir::Name))
        found += QSslCertificate::fromPath(file.filePath(), QSsl::Pem);
    return found;
}
} // namespace

int addCertificateAuthoritiesFromEnvironment()
{
    QStringList paths;
    if (const QString file = qEnvironmentVariable("SSL_CERT_FILE"); !file.isEmpty())
        paths << file;
    // An unset variable reads as an empty string, which splits into no paths; "/a::/b" gives just
    // two.
    paths += qEnvironmentVariable("SSL_CERT_DIR").split(u':', Qt::SkipEmptyParts);
    if (paths.isEmpty())
        return 0;

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // A configuration given authorities no longer loads the system's on demand: they join the
    // list now, or every public server would be untrusted.
    QList<QSslCertificate> known = configuration.caCertificates();
    for (const QSslCertificate &certificate : QSslConfiguration::systemCaCertificates()) {
        if (!known.contains(certificate))
            known << certificate;
    }
    QList<QSslCertificate> added;
    for (const QString &path : std::as_const(paths)) {
        const QList<QSslCertificate> found = certificatesIn(path);
        if (found.isEmpty())
            qCWarning(lcCertificates).noquote() << "no certificate authority read from" << path;
        for (const QSslCertificate &certificate : found) {
            // Checking both lists keeps a certificate found in the file and again in a folder from
            // being added or counted twice.
            if (!certificate.isNull() && !known.contains(certificate) && !added.contains(certificate))
                added << certificate;
        }
    }
    if (added.isEmpty())
        return 0;
    configuration.setCaCertificates(known + added);
    // The configuration edited above is a copy, so nothing takes effect until it is set back as
    // the default.
    QSslConfiguration::setDefaultConfiguration(configuration);
    qCInfo(lcCertificates).noquote() << "trusting" << added.size() << "certificate authorities from SSL_CERT_FILE"
                                     << "and SSL_CERT_DIR";
    return int(added.size());
}

} // namespace tunestead
