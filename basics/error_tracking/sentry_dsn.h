#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace tunestead {

/// A Sentry-style DSN: "<scheme>://<public key>@<host>[:port][/path]/<project id>".
struct SentryDSN
{
    QString publicKey;
    QString projectId;
    /// Where events go: "<scheme>://<host>[:port][/path]/api/<project id>/envelope/".
    QUrl envelopeEndpoint;

    /// Nothing for an empty or malformed DSN.
    static std::optional<SentryDSN> parse(const QString &dsn);

    /// The X-Sentry-Auth header value.
    QByteArray authHeader(const QString &clientName) const;
};

} // namespace tunestead
