/*
 * Sorts failures into those worth waiting out and those that are not, and finds the text a user is
 * shown for them. The overloads taking an exception pointer rethrow it to recover the object, then
 * pass it to the overloads taking a reference, which pick the error family by dynamic cast. Each
 * family has its own rule: a channel error answers for itself, while HTTP and keychain errors are
 * judged by their kind and code. A failure of no known family counts as lasting.
 */
#include "app/channels/channel_error.h"

#include "kit/async/error_description.h"
#include "kit/http/http_error.h"
#include "kit/keychain/keychain_error.h"

namespace tunestead {

// The members are initialised in declaration order, which this relies on: the description falls
// back to the message already moved into m_message, and m_what is encoded from the finished
// description. Keeping those bytes as a member lets what() return a pointer that lives as long as
// the error.
ChannelError::ChannelError(QString message, QString description, bool transient)
    : m_message(std::move(message))
    , m_description(description.isEmpty() ? m_message : std::move(description))
    , m_transient(transient)
    , m_what(m_description.toUtf8())
{
}

bool awaitsSetUp(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ChannelError &failure) {
        return failure.awaitsSetUp();
    } catch (...) {
        return false;
    }
}

ChannelTimeoutError::ChannelTimeoutError(const QString &operation)
    : ChannelError(QStringLiteral("The service did not answer in time"), operation + QStringLiteral(" timed out"), true)
{
}

namespace {

bool isTransientUrlError(UrlErrorCode code)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a code is added.
    switch (code) {
    case UrlErrorCode::backgroundSessionInUseByAnotherProcess:
    case UrlErrorCode::backgroundSessionWasDisconnected:
    case UrlErrorCode::badServerResponse:
    case UrlErrorCode::callIsActive:
    case UrlErrorCode::cannotConnectToHost:
    case UrlErrorCode::cannotFindHost:
    case UrlErrorCode::cannotLoadFromNetwork:
    case UrlErrorCode::dataNotAllowed:
    case UrlErrorCode::dnsLookupFailed:
    case UrlErrorCode::downloadDecodingFailedMidStream:
    case UrlErrorCode::downloadDecodingFailedToComplete:
    case UrlErrorCode::internationalRoamingOff:
    case UrlErrorCode::networkConnectionLost:
    case UrlErrorCode::notConnectedToInternet:
    case UrlErrorCode::secureConnectionFailed:
    case UrlErrorCode::timedOut:
    // A proxy to start or give a password to, a certificate to renew or trust, a server that
    // moved: the user mends these, and the listen waits for it.
    case UrlErrorCode::proxyConnectionRefused:
    case UrlErrorCode::proxyAuthenticationRequired:
    case UrlErrorCode::proxyFailed:
    case UrlErrorCode::serverCertificateHasBadDate:
    case UrlErrorCode::serverCertificateNotYetValid:
    case UrlErrorCode::serverCertificateWrongHost:
    case UrlErrorCode::serverCertificateUntrusted:
    case UrlErrorCode::serverMoved:
        return true;
    // A URL that is malformed stays so until the user acts.
    case UrlErrorCode::badURL:
    case UrlErrorCode::unsupportedURL:
    case UrlErrorCode::httpTooManyRedirects:
    // An answer past the size limit is the service's fault, not the network's.
    case UrlErrorCode::dataLengthExceedsMaximum:
    case UrlErrorCode::cancelled:
    case UrlErrorCode::unknown:
        break;
    }
    return false;
}

bool isTransientHttpError(const HttpError &error)
{
    switch (error.kind()) {
    case HttpError::Kind::transport:
        // A transport error without a URL code has nothing to judge it by and counts as lasting.
        return error.urlError() && isTransientUrlError(*error.urlError());
    case HttpError::Kind::unacceptableStatus:
        return isPassingStatus(error.statusCode());
    case HttpError::Kind::decoding:
        break;
    }
    return false;
}

bool isTransientKeychainError(const KeychainError &error)
{
    switch (error.code()) {
    case KeychainError::Code::Unavailable:
    case KeychainError::Code::Locked:
    case KeychainError::Code::Cancelled:
    case KeychainError::Code::InteractionNotAllowed:
        return true;
    // Waiting does not bring back an absent entry or repair an unreadable one, so these are not
    // transient.
    case KeychainError::Code::ItemNotFound:
    case KeychainError::Code::DecodeFailed:
    case KeychainError::Code::Failed:
        break;
    }
    return false;
}

} // namespace

bool isTransientFailure(const std::exception &error)
{
    // The channel error is asked first, so its virtual isTransient() decides even where it wraps
    // an HTTP or keychain error.
    if (const auto *channelError = dynamic_cast<const ChannelError *>(&error))
        return channelError->isTransient();
    if (const auto *httpError = dynamic_cast<const HttpError *>(&error))
        return isTransientHttpError(*httpError);
    if (const auto *keychainError = dynamic_cast<const KeychainError *>(&error))
        return isTransientKeychainError(*keychainError);
    return false;
}

bool isTransientFailure(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined behaviour, so the absence of a failure is answered
    // here as not transient.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return isTransientFailure(failure);
    } catch (...) {
        return false;
    }
}

QString userFacingMessage(const std::exception &error)
{
    if (const auto *channelError = dynamic_cast<const ChannelError *>(&error))
        return channelError->message();
    if (const auto *keychainError = dynamic_cast<const KeychainError *>(&error))
        return keychainError->message();
    if (const auto *httpError = dynamic_cast<const HttpError *>(&error))
        return httpError->description();
    return QString::fromUtf8(error.what());
}

QString userFacingMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return userFacingMessage(failure);
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

} // namespace tunestead
