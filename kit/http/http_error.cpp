/*
 * Turns Qt network and TLS errors into a smaller set of failure codes, readable texts and a
 * throwable error. A reply's error is first mapped to a code, with the handshake's certificate
 * errors refining it; predicates then group codes or statuses for callers, and static factories
 * build the exception. The same choice of leading certificate error feeds both the code and the
 * user's text, so the two agree. Factories that take a response keep it in the error, where its
 * status can still be read.
 */
#include "kit/http/http_error.h"

#include <QDateTime>
#include <QLocale>
#include <QSslCertificate>

namespace tunestead {

QString urlErrorName(UrlErrorCode code)
{
    switch (code) {
    case UrlErrorCode::backgroundSessionInUseByAnotherProcess:
        return QStringLiteral("background session in use by another process");
    case UrlErrorCode::backgroundSessionWasDisconnected:
        return QStringLiteral("background session disconnected");
    case UrlErrorCode::badServerResponse:
        return QStringLiteral("bad server response");
    case UrlErrorCode::callIsActive:
        return QStringLiteral("call is active");
    case UrlErrorCode::cannotConnectToHost:
        return QStringLiteral("cannot connect to host");
    case UrlErrorCode::cannotFindHost:
        return QStringLiteral("cannot find host");
    case UrlErrorCode::cannotLoadFromNetwork:
        return QStringLiteral("cannot load from network");
    case UrlErrorCode::dataNotAllowed:
        return QStringLiteral("data not allowed");
    case UrlErrorCode::dnsLookupFailed:
        return QStringLiteral("DNS lookup failed");
    case UrlErrorCode::downloadDecodingFailedMidStream:
        return QStringLiteral("download decoding failed mid-stream");
    case UrlErrorCode::downloadDecodingFailedToComplete:
        return QStringLiteral("download decoding failed to complete");
    case UrlErrorCode::internationalRoamingOff:
        return QStringLiteral("international roaming off");
    case UrlErrorCode::networkConnectionLost:
        return QStringLiteral("network connection lost");
    case UrlErrorCode::notConnectedToInternet:
        return QStringLiteral("not connected to the internet");
    case UrlErrorCode::secureConnectionFailed:
        return QStringLiteral("secure connection failed");
    case UrlErrorCode::serverCertificateHasBadDate:
        return QStringLiteral("the certificate has expired");
    case UrlErrorCode::serverCertificateNotYetValid:
        return QStringLiteral("the certificate is not valid yet");
    case UrlErrorCode::serverCertificateWrongHost:
        return QStringLiteral("the certificate is for another host");
    case UrlErrorCode::proxyConnectionRefused:
        return QStringLiteral("the proxy refused the connection");
    case UrlErrorCode::proxyAuthenticationRequired:
        return QStringLiteral("the proxy asks for a password");
    case UrlErrorCode::proxyFailed:
        return QStringLiteral("the proxy failed");
    case UrlErrorCode::serverMoved:
        return QStringLiteral("the server answers that it moved");
    case UrlErrorCode::timedOut:
        return QStringLiteral("timed out");
    case UrlErrorCode::badURL:
        return QStringLiteral("bad URL");
    case UrlErrorCode::unsupportedURL:
        return QStringLiteral("unsupported URL");
    case UrlErrorCode::httpTooManyRedirects:
        return QStringLiteral("too many redirects");
    case UrlErrorCode::dataLengthExceedsMaximum:
        return QStringLiteral("answer too large");
    case UrlErrorCode::serverCertificateUntrusted:
        return QStringLiteral("the certificate is issued by an authority this computer does not trust");
    case UrlErrorCode::cancelled:
        return QStringLiteral("cancelled");
    case UrlErrorCode::unknown:
        // There is no default label, so a compiler can warn when a new enumerator has no text;
        // this case shares the fallback below the switch.
        break;
    }
    return QStringLiteral("unknown transport failure");
}

namespace {

/// The certificate fault that most likely explains a failed handshake: a date before a host name
/// before the issuer, since a renewed certificate mends the first and a certificate for another
/// host is no matter of trust.
std::optional<QSslError> leadingCertificateError(const QList<QSslError> &sslErrors)
{
    static const QList<QSslError::SslError> order { QSslError::CertificateExpired, QSslError::CertificateNotYetValid,
        QSslError::HostNameMismatch };
    // The wanted kinds form the outer loop, so priority beats position in the list: for a host
    // name mismatch followed by an expired certificate, the expired one is returned.
    for (QSslError::SslError wanted : order) {
        for (const QSslError &sslError : sslErrors) {
            if (sslError.error() == wanted)
                return sslError;
        }
    }
    for (const QSslError &sslError : sslErrors) {
        // With none of the preferred kinds present, the first real error wins; a list that is
        // empty or holds only NoError gives nullopt.
        if (sslError.error() != QSslError::NoError)
            return sslError;
    }
    return std::nullopt;
}

UrlErrorCode certificateErrorCode(QSslError::SslError error)
{
    switch (error) {
    case QSslError::CertificateExpired:
        return UrlErrorCode::serverCertificateHasBadDate;
    case QSslError::CertificateNotYetValid:
        return UrlErrorCode::serverCertificateNotYetValid;
    case QSslError::HostNameMismatch:
        return UrlErrorCode::serverCertificateWrongHost;
    // Every other TLS error, a self-signed certificate for instance, is reported as a lack of
    // trust.
    default:
        return UrlErrorCode::serverCertificateUntrusted;
    }
}

QString localDate(const QDateTime &moment)
{
    // Certificate dates are in UTC, so the day is taken after converting: 23:30 UTC on 1 May is
    // already 2 May at UTC+2.
    return QLocale().toString(moment.toLocalTime().date(), QLocale::LongFormat);
}

} // namespace

UrlErrorCode urlErrorFor(QNetworkReply::NetworkError error, const QList<QSslError> &sslErrors)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
        return UrlErrorCode::cannotConnectToHost;
    case E::ProxyConnectionRefusedError:
        return UrlErrorCode::proxyConnectionRefused;
    case E::ProxyAuthenticationRequiredError:
        return UrlErrorCode::proxyAuthenticationRequired;
    case E::UnknownProxyError:
        return UrlErrorCode::proxyFailed;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    // The connection closed before the answer and the body could not be sent again.
    case E::ContentReSendError:
        return UrlErrorCode::networkConnectionLost;
    case E::HostNotFoundError:
    // A proxy that is not found, times out or closes the connection shares the code of the same
    // server failure, so isProxyFailure() answers false for it.
    case E::ProxyNotFoundError:
        return UrlErrorCode::cannotFindHost;
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return UrlErrorCode::timedOut;
    case E::OperationCanceledError:
        return UrlErrorCode::cancelled;
    case E::SslHandshakeFailedError:
        // Without a usable certificate error the handshake failure stays general, and
        // isCertificateFailure() does not count it.
        if (const std::optional<QSslError> leading = leadingCertificateError(sslErrors))
            return certificateErrorCode(leading->error());
        return UrlErrorCode::secureConnectionFailed;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
        return UrlErrorCode::notConnectedToInternet;
    case E::BackgroundRequestNotAllowedError:
        return UrlErrorCode::dataNotAllowed;
    case E::TooManyRedirectsError:
        return UrlErrorCode::httpTooManyRedirects;
    case E::ProtocolUnknownError:
        return UrlErrorCode::unsupportedURL;
    case E::ProtocolFailure:
        return UrlErrorCode::badServerResponse;
    // HTTP status errors such as ContentNotFoundError end up here too; isTransportFailure() tells
    // them apart.
    default:
        return UrlErrorCode::unknown;
    }
}

QString certificateProblem(const QList<QSslError> &sslErrors)
{
    const std::optional<QSslError> leading = leadingCertificateError(sslErrors);
    if (!leading)
        return {};
    const QSslCertificate certificate = leading->certificate();
    switch (leading->error()) {
    case QSslError::CertificateExpired:
        // A null certificate or an invalid date cannot be quoted, so the text falls back to the
        // plain name of the code below.
        if (!certificate.isNull() && certificate.expiryDate().isValid())
            return QStringLiteral("the certificate expired on ") + localDate(certificate.expiryDate());
        break;
    case QSslError::CertificateNotYetValid:
        if (!certificate.isNull() && certificate.effectiveDate().isValid())
            return QStringLiteral("the certificate is valid only from ") + localDate(certificate.effectiveDate());
        break;
    default:
        break;
    }
    return urlErrorName(certificateErrorCode(leading->error()));
}

bool isCertificateFailure(UrlErrorCode code)
{
    return code == UrlErrorCode::serverCertificateHasBadDate || code == UrlErrorCode::serverCertificateNotYetValid
        || code == UrlErrorCode::serverCertificateWrongHost || code == UrlErrorCode::serverCertificateUntrusted;
}

bool isProxyFailure(UrlErrorCode code)
{
    return code == UrlErrorCode::proxyConnectionRefused || code == UrlErrorCode::proxyAuthenticationRequired
        || code == UrlErrorCode::proxyFailed;
}

bool isTransportFailure(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    // This relies on the numeric order of Qt's enum, where the network-layer errors, including
    // time-outs, cancellation and failed handshakes, run from 1 to 99. NoError is 0 and stays
    // outside. Proxy, content and protocol errors have higher values, so those that count are
    // listed one by one.
    if (error >= E::ConnectionRefusedError && error <= E::UnknownNetworkError)
        return true;
    switch (error) {
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
    case E::ContentReSendError:
    case E::ProtocolUnknownError:
    case E::ProtocolFailure:
        return true;
    default:
        return false;
    }
}

bool isPassingStatus(int statusCode)
{
    switch (statusCode) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    // The list is exact rather than a range: 501 and 505, for example, answer false.
    default:
        return false;
    }
}

// Members are initialised in the order the class declares them, so m_description must stay
// declared before m_what, which is encoded from it and not from the moved-from parameter. The
// bytes are stored because what() returns a pointer into them.
HttpError::HttpError(Kind kind, QString description)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

HttpError HttpError::transport(UrlErrorCode code, const QUrl &url, const QString &detail)
{
    // Gives "timed out (example.org)", followed by a colon and the detail if there is one. The
    // detail is appended as it stands, so callers must keep tokens out of it.
    QString text = urlErrorName(code) + u" (" + url.host() + u')';
    if (!detail.isEmpty())
        text += u": " + detail;
    HttpError error(Kind::transport, text);
    error.m_urlError = code;
    return error;
}

HttpError HttpError::proxy(UrlErrorCode code, const QString &proxyAddress, const QUrl &url)
{
    QString text;
    switch (code) {
    case UrlErrorCode::proxyConnectionRefused:
        text = QStringLiteral("the proxy %1 refused the connection");
        break;
    case UrlErrorCode::proxyAuthenticationRequired:
        text = QStringLiteral("the proxy %1 asks for a password");
        break;
    // Any other code gets the general wording, but is still stored unchanged in the error.
    default:
        text = QStringLiteral("the proxy %1 failed");
        break;
    }
    HttpError error(Kind::transport, text.arg(proxyAddress) + u" (" + url.host() + u')');
    error.m_urlError = code;
    return error;
}

HttpError HttpError::certificate(UrlErrorCode code, const QUrl &url, const QString &problem)
{
    // An empty problem, as certificateProblem() returns when there is no usable TLS error, falls
    // back to the code's own name.
    HttpError error(Kind::transport, (problem.isEmpty() ? urlErrorName(code) : problem) + u" (" + url.host() + u')');
    error.m_urlError = code;
    return error;
}

HttpError HttpError::moved(const QUrl &url, const QUrl &target, HttpResponse response)
{
    // The new address as the user would type it: no user information, query or fragment.
    const QString address = target.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Both values go into a single arg() call, which replaces the markers in one pass. With
    // chained calls, an escape in the address such as "%2F" could be taken for the marker %2.
    HttpError error(Kind::transport,
        QStringLiteral("the server answers that it moved to %1; change the address in the channel's settings (%2)")
            .arg(address, url.host()));
    error.m_urlError = UrlErrorCode::serverMoved;
    // Unlike the other transport failures, this one keeps the answer, so statusCode() returns the
    // redirect's status instead of 0.
    error.m_response = std::move(response);
    return error;
}

HttpError HttpError::unacceptableStatus(HttpResponse response)
{
    HttpError error(Kind::unacceptableStatus,
        QStringLiteral("unacceptable status %1 from %2").arg(response.statusCode).arg(response.url.host()));
    // Moved only now, because the text above still reads the status and host from it.
    error.m_response = std::move(response);
    return error;
}

HttpError HttpError::decoding(const QString &detail, HttpResponse response)
{
    // One arg() call again, so that a percent sign and digit inside the detail are not replaced as
    // a marker.
    HttpError error(
        Kind::decoding, QStringLiteral("cannot decode the answer from %1: %2").arg(response.url.host(), detail));
    error.m_response = std::move(response);
    return error;
}

} // namespace tunestead
