/*
 * Turns a caught failure into one text for the user. The exception is thrown again inside a try
 * block so that the handlers can sort it by type. An `HttpError` of the transport kind goes on to
 * a table of fixed sentences, while the other known types give their own description or message.
 * Whatever is no standard exception ends as "Unknown error".
 */
#include "app/channels/web_service/sign_in_failure.h"

#include "app/channels/channel_error.h"
#include "kit/http/http_error.h"
#include "kit/keychain/keychain_error.h"

namespace tunestead {

namespace {

QString transportText(const HttpError &error)
{
    // A transport failure without a code is treated as `unknown` and, like the codes not listed,
    // gets the error's own description.
    switch (error.urlError().value_or(UrlErrorCode::unknown)) {
    case UrlErrorCode::cannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case UrlErrorCode::networkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case UrlErrorCode::notConnectedToInternet:
        return QStringLiteral("The computer is not connected to the Internet.");
    case UrlErrorCode::cannotFindHost:
    case UrlErrorCode::dnsLookupFailed:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case UrlErrorCode::secureConnectionFailed:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
    case UrlErrorCode::serverCertificateHasBadDate:
    case UrlErrorCode::serverCertificateNotYetValid:
    case UrlErrorCode::serverCertificateWrongHost:
    case UrlErrorCode::serverCertificateUntrusted: {
        // What is wrong with it: expired (on which day), for another host, or from an authority
        // this computer does not trust.
        const QString problem = error.description();
        // The description begins in lower case and has no full stop, so both are put right here:
        // "the certificate expired" becomes "The certificate expired."
        return problem.left(1).toUpper() + problem.mid(1) + u'.';
    }
    case UrlErrorCode::timedOut:
        return QStringLiteral("The request timed out.");
    default:
        break;
    }
    return error.description();
}

} // namespace

QString signInFailureDescription(const std::exception_ptr &failure)
{
    try {
        // `failure` must not be null, which `std::rethrow_exception` does not allow. The first
        // matching handler wins, so the specific types have to stand before `std::exception`.
        std::rethrow_exception(failure);
    } catch (const HttpError &error) {
        if (error.kind() == HttpError::Kind::transport)
            return transportText(error);
        return error.description();
    } catch (const ChannelError &error) {
        return error.message();
    } catch (const KeychainError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

} // namespace tunestead
