#include "platform/recognition/recognition_json.h"

#include "basics/codable_extensions/json_coding.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace tunestead::recognition_json {

namespace {

/// 2 where a surrogate pair starts at `position`, else 1.
qsizetype unitsAt(QStringView text, qsizetype position)
{
    return text.at(position).isHighSurrogate() && position + 1 < text.size() && text.at(position + 1).isLowSurrogate()
        ? 2
        : 1;
}

bool isWhitespaceControl(char32_t character)
{
    return (character >= 0x09 && character <= 0x0D) || character == 0x85;
}

// Embeddings, overrides and isolates (and the marks) would let a name reorder the text shown
// around it.
bool isDirectionControl(char32_t character)
{
    return (character >= 0x202A && character <= 0x202E) || (character >= 0x2066 && character <= 0x2069)
        || character == 0x200E || character == 0x200F || character == 0x061C;
}

QString withoutControls(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unitsAt(text, i) == 2) {
            // Neither kind of control lies outside the Basic Multilingual Plane.
            kept.append(unit);
            kept.append(text.at(++i));
            continue;
        }
        const char32_t character = unit.unicode();
        if (isWhitespaceControl(character))
            kept.append(u' ');
        else if (!isDirectionControl(character) && QChar::category(character) != QChar::Other_Control)
            kept.append(unit);
    }
    return kept;
}

qsizetype codePoints(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); i += unitsAt(text, i))
        ++count;
    return count;
}

/// The longest start of `text` with at most `maximum` code points that ends where a grapheme
/// cluster ends. A first cluster longer than that (a letter under a heap of combining marks) is
/// cut itself, between code points.
QString cutAtGrapheme(const QString &text, qsizetype maximum)
{
    if (text.size() <= maximum)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    qsizetype counted = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        const qsizetype length = codePoints(QStringView(text).mid(cut, next - cut));
        if (counted + length > maximum)
            break;
        counted += length;
        cut = next;
    }
    if (cut > 0)
        return text.left(cut);
    qsizetype end = 0;
    for (qsizetype kept = 0; kept < maximum && end < text.size(); ++kept)
        end += unitsAt(text, end);
    return text.left(end);
}

std::optional<QString> rawText(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString string = value.toString().trimmed();
    if (string.isEmpty())
        return std::nullopt;
    return string;
}

} // namespace

QString cleanedText(const QString &text)
{
    return cutAtGrapheme(withoutControls(text).trimmed(), maxTextLength).trimmed();
}

std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString string = cleanedText(value.toString());
    if (string.isEmpty())
        return std::nullopt;
    return string;
}

std::optional<QString> identifier(const QJsonValue &value)
{
    if (value.isDouble()) {
        const std::optional<qint64> number = jsonWholeNumber(value);
        if (number && *number >= 0)
            return QString::number(*number);
        return std::nullopt;
    }
    return text(value);
}

std::optional<double> number(const QJsonValue &value)
{
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(parsed))
            return parsed;
    }
    return std::nullopt;
}

std::optional<qint64> integer(const QJsonValue &value)
{
    if (value.isDouble())
        return jsonWholeNumber(value);
    if (value.isString()) {
        // Digits alone are read exactly; other forms ("2e3") through their double.
        bool ok = false;
        const qint64 exact = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return exact;
    }
    if (const std::optional<double> parsed = number(value))
        return wholeNumber(*parsed);
    return std::nullopt;
}

std::optional<QUrl> webURL(const QJsonValue &value)
{
    // A link cut short or with characters taken out would lead somewhere else.
    const auto string = rawText(value);
    if (!string || cleanedText(*string) != *string)
        return std::nullopt;
    const QUrl url(*string, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https" && url.scheme() != u"http"))
        return std::nullopt;
    return url;
}

} // namespace tunestead::recognition_json
