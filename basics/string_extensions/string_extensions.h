#pragma once

#include "basics/codable_extensions/json_decoder.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <optional>
#include <variant>

namespace tunestead {

Q_DECLARE_LOGGING_CATEGORY(lcStringExtensions)

/// Whitespace-and-newline characters: Unicode category Z, U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t character);

/// True when the text, trimmed of whitespace and newlines at both ends, is empty.
bool isBlank(const QString &text);
/// True when the text holds anything besides whitespace and newlines.
bool isPresent(const QString &text);
/// The text without whitespace and newline characters at either end.
QString trimmedWhitespaceAndNewlines(const QString &text);

/// An absolute "http", "https" or "file" URL (scheme compared case-sensitively as written) with
/// a host, or a "file" URL without one.
bool isValidURL(const QString &text);

/// True when the regular expression is found anywhere in the text; a pattern that does not
/// compile finds nothing.
bool matchesRegex(const QString &text, const QString &pattern);

enum class StringError
{
    unableToDecodeJSON,
};

/// A decoded value or the reason there is none.
template<typename T> class ParseResult
{
public:
    ParseResult(T value)
        : m_outcome(std::move(value))
    {
    }
    ParseResult(StringError error)
        : m_outcome(error)
    {
    }

    bool isSuccess() const { return m_outcome.index() == 0; }
    const T &value() const { return std::get<0>(m_outcome); }
    StringError error() const { return std::get<1>(m_outcome); }

private:
    std::variant<T, StringError> m_outcome;
};

namespace detail {
void logJsonParseError(const QString &description);
}

/// Decodes the text's UTF-8 bytes as JSON of type T. A failure is logged and answered with
/// StringError::unableToDecodeJSON; the decoding error stays in the log.
template<JsonDecodable T> ParseResult<T> parseJSON(const QString &text)
{
    try {
        return JsonDecoder().decode<T>(text.toUtf8());
    } catch (const JsonDecodingError &error) {
        detail::logJsonParseError(error.description());
        return StringError::unableToDecodeJSON;
    }
}

/// A text of at most `maximum` characters (grapheme clusters) comes back unchanged. A longer one
/// keeps its first and last (maximum - 1) / 2 characters around a single "…".
QString shortenToMaxChars(const QString &text, qint64 maximum);

/// Every match of the regular expression replaced by `replacement`, taken literally ("$1" stays
/// "$1"). A pattern that does not compile leaves the text unchanged.
QString replacing(const QString &text, const QString &regex, const QString &replacement);

enum class EscapableCharacter
{
    doublequotes,
    backslashes,
    backticks,
};

/// The pattern with one capture group that matches the character.
QString rawValue(EscapableCharacter character);
/// Exactly the three raw values, compared whole and case-sensitively.
std::optional<EscapableCharacter> escapableCharacter(const QString &rawValue);

/// A backslash put before every occurrence of the character.
QString escaped(const QString &text, EscapableCharacter character);

/// The text without its leading whitespace characters (Unicode White_Space).
QString trimmedStart(const QString &text);
/// The text without its trailing whitespace and newline characters.
QString trimmedEnd(const QString &text);

/// True exactly when the lower-cased text is "true".
bool toBool(const QString &text);

/// An internet date-time with fractional seconds ("2024-05-01T12:30:00.250Z", or with an offset
/// such as "+02:00"), in UTC; nothing for any other form.
std::optional<QDateTime> toDate(const QString &text);

/// The lower-case hexadecimal SHA-256 digest of the UTF-8 bytes: 64 characters.
QString sha256(const QString &text);

/// The first character upper-cased (which may give more than one), the rest unchanged.
QString capitalizedFirstChar(const QString &text);

} // namespace tunestead
