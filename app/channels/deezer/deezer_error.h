#pragma once

#include "kit/async/error_description.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace tunestead {

/// A failed Deezer look-up. Cases compare by case; `apiError` also by code and message.
class DeezerError : public std::exception, public DescribedError
{
public:
    enum class Kind
    {
        apiError,
        isrcNotFound,
        rateLimitExceeded,
        serviceOffline,
    };

    static DeezerError apiError(int code, const QString &message);
    static DeezerError isrcNotFound();
    static DeezerError rateLimitExceeded();
    static DeezerError serviceOffline();

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    const QString &apiMessage() const { return m_message; }

    /// The user-facing text: "Deezer API error 4: Quota limit exceeded", "ISRC not found in Deezer", ...
    QString message() const;
    /// The case with its labelled values, as log lines write it: `apiError(code: 4, message: "Quota")`.
    QString plainForm() const;
    QString description() const override { return plainForm(); }

    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const DeezerError &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::apiError || (m_code == other.m_code && m_message == other.m_message));
    }

private:
    DeezerError(Kind kind, int code = 0, QString message = {});

    Kind m_kind;
    int m_code = 0;
    QString m_message;
    QByteArray m_what;
};

} // namespace tunestead
