/*
 * Free functions on QString for trimming, checking, shortening, escaping and converting text.
 * Shortening, trimming at one end and capitalizing cut at grapheme clusters through
 * graphemeBoundaries(), while trimmedWhitespaceAndNewlines() and isBlank() go by code points.
 * Replacing and escaping share replacedMatches(). A malformed pattern, URL or date raises no
 * exception: the result is false, an empty optional or the text unchanged. Apart from one constant
 * expression in toDate(), nothing is kept between calls.
 */
#include "basics/string_extensions/string_extensions.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace tunestead {

Q_LOGGING_CATEGORY(lcStringExtensions, TUNESTEAD_BUNDLE_ID ".StringExtensions")

namespace {

/// `text` with each match of `expression` replaced by what `replacement` makes of it; the
/// replacement is taken as it is, never as a template.
template<typename Replacement>
QString replacedMatches(const QString &text, const QRegularExpression &expression, Replacement replacement)
{
    QString result;
    qsizetype copied = 0;
    auto matches = expression.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += replacement(match);
        copied = match.capturedEnd();
    }
    result += QStringView(text).mid(copied);
    return result;
}

/// The positions where grapheme clusters begin, and the text's length last.
QList<qsizetype> graphemeBoundaries(const QString &text)
{
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary() returns -1 past the end. A text of n clusters gives n + 1 positions; an
    // empty text gives just 0.
    for (qsizetype position = 0; position >= 0; position = finder.toNextBoundary())
        boundaries.append(position);
    if (boundaries.isEmpty() || boundaries.last() != text.size())
        boundaries.append(text.size());
    return boundaries;
}

char32_t firstScalarAt(const QString &text, qsizetype position)
{
    // The position must be below the text's length. A surrogate without its partner is returned as
    // it stands.
    const QChar high = text.at(position);
    if (high.isHighSurrogate() && position + 1 < text.size() && text.at(position + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(high, text.at(position + 1));
    return high.unicode();
}

/// QChar::isSpace() is exactly the Unicode White_Space property.
bool isWhiteSpaceProperty(char32_t scalar)
{
    return QChar::isSpace(scalar);
}

QRegularExpression compiled(const QString &pattern)
{
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace

bool isWhitespaceOrNewline(char32_t character)
{
    // Tab to carriage return and U+0085 are control characters, so the category switch below would
    // miss them.
    if ((character >= 0x09 && character <= 0x0D) || character == 0x85)
        return true;
    switch (QChar::category(character)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString trimmedWhitespaceAndNewlines(const QString &text)
{
    const QList<uint> scalars = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = scalars.size();
    while (first < last && isWhitespaceOrNewline(scalars[first]))
        ++first;
    while (last > first && isWhitespaceOrNewline(scalars[last - 1]))
        --last;
    if (first == 0 && last == scalars.size())
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + first, last - first);
}

bool isBlank(const QString &text)
{
    for (const char32_t scalar : text.toUcs4()) {
        if (!isWhitespaceOrNewline(scalar))
            return false;
    }
    return true;
}

bool isPresent(const QString &text)
{
    return !isBlank(text);
}

bool isValidURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    // QUrl lower-cases the scheme; the scheme as written must match exactly.
    const QString writtenScheme = text.left(text.indexOf(u':'));
    if (writtenScheme != u"http" && writtenScheme != u"https" && writtenScheme != u"file")
        return false;
    if (!url.host().isEmpty())
        return true;
    return writtenScheme == u"file";
}

bool matchesRegex(const QString &text, const QString &pattern)
{
    const QRegularExpression expression = compiled(pattern);
    if (!expression.isValid())
        return false;
    return expression.match(text).hasMatch();
}

namespace detail {

void logJsonParseError(const QString &description)
{
    qCCritical(lcStringExtensions, "%s", qUtf8Printable(description));
}

} // namespace detail

QString shortenToMaxChars(const QString &text, qint64 maximum)
{
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    const qint64 count = boundaries.size() - 1;
    if (count <= maximum)
        return text;
    // The ellipsis takes one place and the rest is split evenly. Ten clusters with a maximum of 5
    // keep 2 + 2 around it; a maximum of 6 also keeps 2 + 2, since 5 / 2 rounds down. The lower
    // bound of 0 keeps the indexes valid for a negative maximum.
    const qint64 kept = std::max<qint64>((maximum - 1) / 2, 0);
    const qsizetype headEnd = boundaries[kept];
    const qsizetype tailStart = boundaries[count - kept];
    return text.left(headEnd) + QChar(0x2026) + text.mid(tailStart);
}

QString replacing(const QString &text, const QString &regex, const QString &replacement)
{
    const QRegularExpression expression = compiled(regex);
    if (!expression.isValid())
        return text;
    return replacedMatches(
        text, expression, [&replacement](const QRegularExpressionMatch &) -> const QString & { return replacement; });
}

// Each pattern has one capture group, which escaped() reads as group 1. Callers must pass one of
// the three listed values; anything else reaches Q_UNREACHABLE.
QString rawValue(EscapableCharacter character)
{
    switch (character) {
    case EscapableCharacter::doublequotes:
        return QStringLiteral("(\\\")");
    case EscapableCharacter::backslashes:
        return QStringLiteral("(\\\\)");
    case EscapableCharacter::backticks:
        return QStringLiteral("(`)");
    }
    Q_UNREACHABLE();
}

std::optional<EscapableCharacter> escapableCharacter(const QString &raw)
{
    for (const auto character :
        { EscapableCharacter::doublequotes, EscapableCharacter::backslashes, EscapableCharacter::backticks }) {
        if (rawValue(character) == raw)
            return character;
    }
    return std::nullopt;
}

// Puts a backslash before each match, so a"b becomes a\"b. When several kinds are escaped in turn,
// backslashes have to go first, or the ones added for quotes are doubled.
QString escaped(const QString &text, EscapableCharacter character)
{
    const QRegularExpression expression(rawValue(character));
    return replacedMatches(
        text, expression, [](const QRegularExpressionMatch &match) -> QString { return u'\\' + match.captured(1); });
}

// A cluster counts as whitespace by its first code point, so a space with a combining mark on it
// is dropped whole.
QString trimmedStart(const QString &text)
{
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    for (qsizetype i = 0; i + 1 < boundaries.size(); ++i) {
        if (!isWhiteSpaceProperty(firstScalarAt(text, boundaries[i])))
            return text.mid(boundaries[i]);
    }
    return QString();
}

QString trimmedEnd(const QString &text)
{
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    // Starts at the last cluster; the final boundary is the text's length. For an empty text i
    // starts at -1 and the loop is skipped.
    for (qsizetype i = boundaries.size() - 2; i >= 0; --i) {
        // Line and paragraph separators count too; every one of them is White_Space already.
        if (!isWhiteSpaceProperty(firstScalarAt(text, boundaries[i])))
            return text.left(boundaries[i + 1]);
    }
    return QString();
}

// Anything but "true" in some mix of cases is false, also "1" and " true".
bool toBool(const QString &text)
{
    return text.toLower() == u"true";
}

std::optional<QDateTime> toDate(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d+)(Z|[+-]\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // Padded or cut to milliseconds, without rounding: 5 gives 500, 12 gives 120, 123456 gives
    // 123.
    const QString fraction = QString(match.captured(7) + u"00").left(3);
    const QTime time(number(4), number(5), number(6), fraction.toInt());
    // The form lets through digits such as 2023-02-30 or 25:00:00; these checks turn them down.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone != u"Z") {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // An offset of -05:30 gives (5 * 60 + 30) * 60 * -1 = -19800, so 10:00 there becomes 15:30
        // UTC.
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(u'-') ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

QString sha256(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString capitalizedFirstChar(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    const qsizetype firstEnd = boundaries.size() > 1 ? boundaries[1] : text.size();
    // Upper case can be longer than the original, as ß becomes SS, so the rest is taken from the
    // original text by its old position.
    return text.left(firstEnd).toUpper() + text.mid(firstEnd);
}

} // namespace tunestead
