#pragma once

#include "kit/http/http_request.h"
#include "kit/http/http_response.h"
#include "platform/recognition/session_result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tunestead {

/// ACRCloud's identification API: one signed multipart POST to /v1/identify.
struct ACRCloudRecognition
{
    ACRCloudRecognition() = delete;

    struct Credentials
    {
        QString accessKey;
        QString secret;
    };

    /// Base64(HMAC-SHA1(secret, "POST\n/v1/identify\n" + access_key + "\naudio\n1\n" + timestamp)).
    static QByteArray signature(const Credentials &credentials, qint64 timestamp);
    /// POST <host>/v1/identify with `sample` (the WAV), `sample_bytes`, `access_key`,
    /// `data_type` = "audio", `signature_version` = "1", `timestamp` (Unix seconds) and `signature`.
    static HttpRequest makeRequest(
        const QUrl &host, const Credentials &credentials, qint64 timestamp, const QByteArray &wav);
    /// The answer as a match, no match or error.
    static SessionResult parseAnswer(const HttpResponse &response);

    static constexpr qint64 successCode = 0;
    static constexpr qint64 noResultCode = 1001;
    static constexpr qint64 notFingerprintedCode = 2004;
    static constexpr qint64 invalidAccessKeyCode = 3001;
    static constexpr qint64 invalidSignatureCode = 3014;
    static constexpr qint64 limitExceededCode = 3003;
};

} // namespace tunestead
