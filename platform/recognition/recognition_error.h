#pragma once

#include "platform/recognition/session_result.h"

#include <QString>

namespace tunestead {

/// The errors of the live session other than the stall. Local failures carry the domain
/// "<bundle id>.recognition" and a `Code`; errors a service reported carry that service's
/// domain and its own code, so nothing it said is lost.
struct RecognitionError
{
    RecognitionError() = delete;

    enum class Code : qint64
    {
        /// A token, key, secret or host is not set.
        missingCredentials = 1,
        /// The chosen service or its host is not usable.
        invalidConfiguration = 2,
        /// The service could not be reached, or did not answer in time.
        serviceUnreachable = 3,
        /// The service answered with an HTTP error status.
        unexpectedStatus = 4,
        /// The answer could not be read.
        malformedAnswer = 5,
    };

    static QString domain() { return QStringLiteral(TUNESTEAD_BUNDLE_ID ".recognition"); }
    static QString auddDomain() { return QStringLiteral(TUNESTEAD_BUNDLE_ID ".recognition.audd"); }
    static QString acrcloudDomain() { return QStringLiteral(TUNESTEAD_BUNDLE_ID ".recognition.acrcloud"); }

    static SessionResult local(Code code, QString description)
    {
        return SessionResult::error(domain(), qint64(code), std::move(description));
    }
};

} // namespace tunestead
