#include "basics/error_tracking/sentry_dsn.h"

#include <QRegularExpression>

namespace tunestead {

std::optional<SentryDSN> SentryDSN::parse(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty()
        || url.userName().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    const QString projectId = path.mid(slash + 1);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(projectId).hasMatch())
        return std::nullopt;

    SentryDSN dsn;
    dsn.publicKey = url.userName();
    dsn.projectId = projectId;
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    endpoint.setPath(path.left(slash) + u"/api/" + projectId + u"/envelope/");
    dsn.envelopeEndpoint = endpoint;
    return dsn;
}

QByteArray SentryDSN::authHeader(const QString &clientName) const
{
    return "Sentry sentry_version=7, sentry_client=" + clientName.toUtf8() + ", sentry_key=" + publicKey.toUtf8();
}

} // namespace tunestead
