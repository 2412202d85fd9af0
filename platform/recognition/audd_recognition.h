#pragma once

#include "kit/http/http_request.h"
#include "kit/http/http_response.h"
#include "platform/recognition/session_result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tunestead {

/// The AudD recognition API: one multipart POST with the token, the sample and the metadata
/// wanted back.
struct AudDRecognition
{
    AudDRecognition() = delete;

    /// POST <api>/ with `api_token`, `file` (the WAV) and `return` = "apple_music,spotify".
    static HttpRequest makeRequest(const QUrl &api, const QString &token, const QByteArray &wav);
    /// The answer as a match, no match or error.
    static SessionResult parseAnswer(const HttpResponse &response);

    static constexpr qint64 invalidTokenCode = 900;
    static constexpr qint64 requestLimitCode = 901;
    static constexpr qint64 requestLimitCode2 = 902;
    static constexpr qint64 notFingerprintedCode = 300;
};

} // namespace tunestead
