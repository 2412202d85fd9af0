#include "kit/http/http_error.h"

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
        return QStringLiteral("server certificate has a bad date");
    case UrlErrorCode::serverCertificateNotYetValid:
        return QStringLiteral("server certificate not yet valid");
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
        return QStringLiteral("server certificate untrusted");
    case UrlErrorCode::cancelled:
        return QStringLiteral("cancelled");
    case UrlErrorCode::unknown:
        break;
    }
    return QStringLiteral("unknown transport failure");
}

UrlErrorCode urlErrorFor(QNetworkReply::NetworkError error, const QList<QSslError> &sslErrors)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
        return UrlErrorCode::cannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    // The connection closed before the answer and the body could not be sent again.
    case E::ContentReSendError:
        return UrlErrorCode::networkConnectionLost;
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
        return UrlErrorCode::cannotFindHost;
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return UrlErrorCode::timedOut;
    case E::OperationCanceledError:
        return UrlErrorCode::cancelled;
    case E::SslHandshakeFailedError:
        for (const QSslError &sslError : sslErrors) {
            switch (sslError.error()) {
            case QSslError::CertificateExpired:
                return UrlErrorCode::serverCertificateHasBadDate;
            case QSslError::CertificateNotYetValid:
                return UrlErrorCode::serverCertificateNotYetValid;
            case QSslError::NoError:
                break;
            default:
                return UrlErrorCode::serverCertificateUntrusted;
            }
        }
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
    default:
        return UrlErrorCode::unknown;
    }
}

bool isTransportFailure(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    if (error >= E::ConnectionRefusedError && error <= E::UnknownNetworkError)
        return true;
    switch (error) {
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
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
    default:
        return false;
    }
}

HttpError::HttpError(Kind kind, QString description)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

HttpError HttpError::transport(UrlErrorCode code, const QUrl &url, const QString &detail)
{
    QString text = urlErrorName(code) + u" (" + url.host() + u')';
    if (!detail.isEmpty())
        text += u": " + detail;
    HttpError error(Kind::transport, text);
    error.m_urlError = code;
    return error;
}

HttpError HttpError::unacceptableStatus(HttpResponse response)
{
    HttpError error(Kind::unacceptableStatus,
        QStringLiteral("unacceptable status %1 from %2").arg(response.statusCode).arg(response.url.host()));
    error.m_response = std::move(response);
    return error;
}

HttpError HttpError::decoding(const QString &detail, HttpResponse response)
{
    HttpError error(
        Kind::decoding, QStringLiteral("cannot decode the answer from %1: %2").arg(response.url.host(), detail));
    error.m_response = std::move(response);
    return error;
}

} // namespace tunestead
