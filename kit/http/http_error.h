#pragma once

#include "kit/async/error_description.h"
#include "kit/http/http_response.h"

#include <QMetaType>
#include <QNetworkReply>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace tunestead {

/// Transport failures, named as the URL-loading errors they stand for.
enum class UrlErrorCode
{
    // The standard retryable set.
    backgroundSessionInUseByAnotherProcess,
    backgroundSessionWasDisconnected,
    badServerResponse,
    callIsActive,
    cannotConnectToHost,
    cannotFindHost,
    cannotLoadFromNetwork,
    dataNotAllowed,
    dnsLookupFailed,
    downloadDecodingFailedMidStream,
    downloadDecodingFailedToComplete,
    internationalRoamingOff,
    networkConnectionLost,
    notConnectedToInternet,
    secureConnectionFailed,
    serverCertificateHasBadDate,
    serverCertificateNotYetValid,
    timedOut,
    // Never retried.
    /// The certificate names another host than the one asked for.
    serverCertificateWrongHost,
    proxyConnectionRefused,
    proxyAuthenticationRequired,
    /// The proxy failed otherwise (an answer it should not give, say).
    proxyFailed,
    /// The server answers with a redirect the request may not follow (to another origin with
    /// credentials, or from https to http): it moved, and the address must be changed.
    serverMoved,
    badURL,
    unsupportedURL,
    httpTooManyRedirects,
    /// The answer's body is longer than the request allows.
    dataLengthExceedsMaximum,
    serverCertificateUntrusted,
    cancelled,
    unknown,
};

/// A plain name for logs, e.g. "cannot connect to host".
QString urlErrorName(UrlErrorCode code);

/// The transport failure a finished reply stands for. `sslErrors` refines a failed handshake.
UrlErrorCode urlErrorFor(QNetworkReply::NetworkError error, const QList<QSslError> &sslErrors = {});

/// What is wrong with a server's certificate, in the user's words ("expired on …" with the local
/// date); empty when `sslErrors` name nothing the user could act on.
QString certificateProblem(const QList<QSslError> &sslErrors);

/// Whether a failure lies with the server's certificate.
bool isCertificateFailure(UrlErrorCode code);

/// Whether a failure lies with the proxy the request went through.
bool isProxyFailure(UrlErrorCode code);

/// True when a reply error is a transport failure even if a status line had already arrived
/// (a connection lost mid-answer); other errors with a status are plain HTTP answers.
bool isTransportFailure(QNetworkReply::NetworkError error);

/// Whether an answered status says the service is going through a passing bad moment: 408 (it
/// timed out), 429 (rate limit), 500, 502, 503 and 504 (down, offline or overloaded). A caller
/// with its own back-off waits and tries again instead of counting the failure.
bool isPassingStatus(int statusCode);

/// A failed HTTP exchange: a transport failure, an unacceptable status, or a body that cannot be decoded.
/// Descriptions name the host only, never the query or body, which may carry tokens.
class HttpError : public std::exception, public DescribedError
{
public:
    enum class Kind
    {
        transport,
        unacceptableStatus,
        decoding
    };

    static HttpError transport(UrlErrorCode code, const QUrl &url, const QString &detail = {});
    /// A proxy failure (`isProxyFailure`), naming the proxy by its address ("proxy.lan:3128").
    static HttpError proxy(UrlErrorCode code, const QString &proxyAddress, const QUrl &url);
    /// A certificate failure; `problem` (see `certificateProblem`) names what is wrong.
    static HttpError certificate(UrlErrorCode code, const QUrl &url, const QString &problem);
    /// A redirect to `target` that the request may not follow (`UrlErrorCode::serverMoved`).
    static HttpError moved(const QUrl &url, const QUrl &target, HttpResponse response);
    static HttpError unacceptableStatus(HttpResponse response);
    static HttpError decoding(const QString &detail, HttpResponse response);

    Kind kind() const { return m_kind; }
    /// The transport failure, for `Kind::transport`.
    std::optional<UrlErrorCode> urlError() const { return m_urlError; }
    bool isTimedOut() const { return m_urlError == UrlErrorCode::timedOut; }
    /// The answered status, or 0 when the server gave none.
    int statusCode() const { return m_response ? m_response->statusCode : 0; }
    const std::optional<HttpResponse> &response() const { return m_response; }

    QString description() const override { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    HttpError(Kind kind, QString description);

    Kind m_kind;
    std::optional<UrlErrorCode> m_urlError;
    std::optional<HttpResponse> m_response;
    QString m_description;
    QByteArray m_what;
};

} // namespace tunestead

// Tests carry it in their data tables.
Q_DECLARE_METATYPE(tunestead::HttpError)
