#pragma once

#include "basics/codable_extensions/json_decoder.h"

#include <QFile>
#include <QString>

#include <exception>

namespace tunestead {

/// Why a JSON resource could not be decoded; carries the file name it was given.
class JSONDecoderCustomError : public std::exception
{
public:
    enum class Kind
    {
        unableToLocateJSONFile,
        unableToLoadJSONFile,
        unableToDecodeJSONFile,
    };

    JSONDecoderCustomError(Kind kind, QString file);

    Kind kind() const { return m_kind; }
    QString file() const { return m_file; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_file;
    QByteArray m_what;
};

namespace detail {
/// The bytes of the application resource `file` (":/<file>"); throws JSONDecoderCustomError.
QByteArray readJsonResource(const QString &file);
} // namespace detail

/// Decodes the application resource named `file` (its full name, extension included) as T with
/// a decoder of default settings. Throws JSONDecoderCustomError only: unableToLocateJSONFile when
/// there is no such resource, unableToLoadJSONFile when it cannot be read, unableToDecodeJSONFile
/// when it is not JSON of T's shape.
template<JsonDecodable T> T decode(const JsonDecoder &, const QString &file)
{
    const QByteArray data = detail::readJsonResource(file);
    try {
        return JsonDecoder().decode<T>(data);
    } catch (const JsonDecodingError &) {
        throw JSONDecoderCustomError(JSONDecoderCustomError::Kind::unableToDecodeJSONFile, file);
    }
}

} // namespace tunestead
