/*
 * Converts record fields to SQLite column values and back. For writing, stored() reduces a
 * FieldValue to a StoredValue and bind() hands it to a statement, while json() makes the JSON
 * counterpart. Reading has two routes: the functions ending in Column take the usual form straight
 * from a column, and after ColumnRead::Other the value from columnValue() can go to readUuid(),
 * readDate() and their siblings, which throw through fail() on a mismatch. Both routes share
 * parseDateText() for date text and urlFromText() for addresses, so they agree on what such text
 * may look like.
 */
#include "app/persistence/database/stored_form.h"

#include "app/persistence/database/record_decoding_error.h"
#include "kit/async/generators.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <optional>

namespace tunestead {

namespace {

constexpr qint64 kMillisecondsPerDay = 86'400'000;

// Civil-date arithmetic on the proleptic Gregorian calendar (days since 1970-01-01).
qint64 daysFromCivil(qint64 year, int month, int day)
{
    // Years are counted from March, so January and February belong to the year before. That puts a
    // leap day at the very end of a year, where it shifts no other month.
    year -= month <= 2 ? 1 : 0;
    // Rounds the 400-year era down for negative years too, which plain division would not: year -1
    // gives era -1 and yearOfEra 399.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // Months run from March = 0 to February = 11, and (153 * m + 2) / 5 is the number of days
    // before month m: 31 for April, 61 for May.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
    // 2025-03-01 this is 5 * 146097 + 9131 - 719468 = 20148.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil: 20148 gives era 5, dayOfEra 9131, yearOfEra 25 and dayOfYear 0,
// which is 2025-03-01.
void civilFromDays(qint64 days, qint64 &year, int &month, int &day)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters only on an era's final
    // day, 146096: without it the result would be year 400 instead of 399.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month index from March = 0; 10 and 11 are January and February, which is why the year goes
    // up by one for them below.
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table, so it must already be known to be 1 to 12.
int daysInMonth(int year, int month)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Pads with zeros to at least `width` digits: 7 at width 3 gives "007". A longer value is not cut.
// The value must not be negative, since its remainders would not map to digits.
void appendDigits(QString &out, qint64 value, int width)
{
    char buffer[24];
    int length = 0;
    // Digits come out last first and are appended in reverse below. Testing at the end lets zero
    // still produce one digit.
    do {
        buffer[length++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = length; i < width; ++i)
        out += QLatin1Char('0');
    while (length > 0)
        out += QLatin1Char(buffer[--length]);
}

// The date text as code units: UTF-16 from a QString, or the column's UTF-8 bytes, so that a row
// read needs no QString for it.
template<typename Unit> struct DateChars
{
    // Points into the caller's text without owning it, so that text must outlive the parse.
    const Unit *data;
    qsizetype size;

    char16_t at(qsizetype i) const { return char16_t(data[i]); }
};

// Reads `count` decimal digits at `pos`; false when any is missing.
template<typename Unit> bool readDigits(DateChars<Unit> text, qsizetype pos, int count, int &value)
{
    // Nothing is read past the end. When a later character is no digit, `value` is left half
    // built, so it counts only after true.
    if (pos + count > text.size)
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text.at(pos + i);
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    return true;
}

// "yyyy-MM-dd HH:mm:ss[.f...][Z]" (or "T" between date and time), in UTC.
template<typename Unit> std::optional<qint64> parseDateText(DateChars<Unit> text)
{
    int year, month, day, hour, minute, second;
    // The length test comes first because the at() calls that follow do no bounds check of their
    // own.
    if (text.size < 19 || !readDigits(text, 0, 4, year) || text.at(4) != u'-' || !readDigits(text, 5, 2, month)
        || text.at(7) != u'-' || !readDigits(text, 8, 2, day) || (text.at(10) != u' ' && text.at(10) != u'T')
        || !readDigits(text, 11, 2, hour) || text.at(13) != u':' || !readDigits(text, 14, 2, minute)
        || text.at(16) != u':' || !readDigits(text, 17, 2, second))
        return std::nullopt;
    // The month is tested before daysInMonth uses it as an index. A second of 60 is refused, as
    // days here have a fixed length.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    qsizetype pos = 19;
    int milliseconds = 0;
    if (pos < text.size && text.at(pos) == u'.') {
        ++pos;
        int digits = 0;
        while (pos < text.size && text.at(pos) >= u'0' && text.at(pos) <= u'9') {
            // Anything finer than a millisecond is dropped.
            if (digits < 3)
                milliseconds = milliseconds * 10 + (text.at(pos) - u'0');
            ++digits;
            ++pos;
        }
        // A point must be followed by at least one digit.
        if (digits == 0)
            return std::nullopt;
        // Scales a short fraction up to milliseconds: ".5" collects 5 and becomes 500, ".12"
        // becomes 120.
        for (int i = digits; i < 3; ++i)
            milliseconds *= 10;
    }
    if (pos < text.size && text.at(pos) == u'Z')
        ++pos;
    // Anything left over, such as " UTC" or an offset, makes the whole text invalid instead of
    // being ignored.
    if (pos != text.size)
        return std::nullopt;
    const qint64 days = daysFromCivil(year, month, day);
    return days * kMillisecondsPerDay + ((hour * 60 + minute) * 60 + second) * 1000 + milliseconds;
}

std::optional<qint64> parseDateText(const QString &text)
{
    return parseDateText(DateChars<char16_t> { reinterpret_cast<const char16_t *>(text.utf16()), text.size() });
}

// A stored address: absolute text that parses strictly.
std::optional<QUrl> urlFromText(const QString &text)
{
    // Strict mode refuses malformed text that QUrl's default mode would try to correct.
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

QDateTime utcFromMilliseconds(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

// Being [[noreturn]], it can end the read functions without a return value after it. The
// two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the stored text is
// not taken for a place.
[[noreturn]] void fail(const QString &expected, const StoredValue &value)
{
    throw RecordDecodingError(QStringLiteral("expected %1, found %2").arg(expected, StoredForm::describe(value)));
}

// Escapes quotes, backslashes and control characters, and copies all else unchanged, non-ASCII
// text included.
void appendJsonString(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

} // namespace

QByteArray StoredForm::uuidBlob(const QUuid &uuid)
{
    return uuid.toRfc4122();
}

QString StoredForm::dateText(const QDateTime &date)
{
    const qint64 milliseconds = date.toMSecsSinceEpoch();
    qint64 days = milliseconds / kMillisecondsPerDay;
    qint64 rest = milliseconds % kMillisecondsPerDay;
    // C++ division rounds toward zero, so times before 1970 need a borrowed day: -1 ms gives day 0
    // and rest -1, corrected to day -1 and rest 86399999, which is 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += kMillisecondsPerDay;
        --days;
    }
    qint64 year;
    int month, day;
    civilFromDays(days, year, month, day);
    // The layout below has four places for the year and appendDigits takes no negative value, so
    // other years go to Qt's formatter.
    if (year < 0 || year > 9999)
        return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QString out;
    out.reserve(23);
    appendDigits(out, year, 4);
    out += QLatin1Char('-');
    appendDigits(out, month, 2);
    out += QLatin1Char('-');
    appendDigits(out, day, 2);
    out += QLatin1Char(' ');
    // `rest` is the time within the day: 50709123 splits into 14 hours, 5 minutes, 9 seconds and
    // 123 milliseconds.
    appendDigits(out, rest / 3'600'000, 2);
    out += QLatin1Char(':');
    appendDigits(out, rest / 60'000 % 60, 2);
    out += QLatin1Char(':');
    appendDigits(out, rest / 1000 % 60, 2);
    out += QLatin1Char('.');
    appendDigits(out, rest % 1000, 3);
    return out;
}

QString StoredForm::textMapJson(const TextMap &map)
{
    // QMap iterates in ascending key order, which is the stored order.
    QString out = QStringLiteral("{");
    bool first = true;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        appendJsonString(out, it.key());
        out += QLatin1Char(':');
        appendJsonString(out, it.value());
    }
    out += QLatin1Char('}');
    return out;
}

// Full encoding writes a space as %20, so the text can pass the strict parsing in urlFromText.
QString StoredForm::urlText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

StoredValue StoredForm::stored(const FieldValue &value)
{
    // SQLite has no Boolean storage class, hence 1 and 0. The last branch takes TextMap by
    // elimination, so a new kind of field value needs its own branch ahead of it.
    return std::visit(
        [](const auto &v) -> StoredValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return std::monostate {};
            else if constexpr (std::is_same_v<T, bool>)
                return qint64(v ? 1 : 0);
            else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, double> || std::is_same_v<T, QString>)
                return v;
            else if constexpr (std::is_same_v<T, QUuid>)
                return uuidBlob(v);
            else if constexpr (std::is_same_v<T, QDateTime>)
                return v.isValid() ? StoredValue(dateText(v)) : StoredValue(std::monostate {});
            else if constexpr (std::is_same_v<T, QUrl>)
                return v.isValid() ? StoredValue(urlText(v)) : StoredValue(std::monostate {});
            else
                return textMapJson(v);
        },
        value);
}

// Follows stored() for dates, addresses and missing values, but keeps a Boolean as a JSON Boolean,
// writes a UUID as text and nests a map as an object instead of a string.
QJsonValue StoredForm::json(const FieldValue &value)
{
    return std::visit(
        [](const auto &v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return QJsonValue(QJsonValue::Null);
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, QString>)
                return QJsonValue(v);
            else if constexpr (std::is_same_v<T, qint64>)
                return QJsonValue(v);
            else if constexpr (std::is_same_v<T, QUuid>)
                return uuidString(v);
            else if constexpr (std::is_same_v<T, QDateTime>)
                return v.isValid() ? QJsonValue(dateText(v)) : QJsonValue(QJsonValue::Null);
            else if constexpr (std::is_same_v<T, QUrl>)
                return v.isValid() ? QJsonValue(urlText(v)) : QJsonValue(QJsonValue::Null);
            else {
                QJsonObject object;
                for (auto it = v.constBegin(); it != v.constEnd(); ++it)
                    object.insert(it.key(), it.value());
                return object;
            }
        },
        value);
}

void StoredForm::bind(SQLite::Statement &statement, int index, const StoredValue &value)
{
    // bind() with only an index binds NULL. The int64_t cast matters where that type is long while
    // qint64 is long long, which would match no overload exactly. Text goes out as UTF-8 through a
    // temporary string, which works because this bind() makes its own copy.
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                statement.bind(index);
            else if constexpr (std::is_same_v<T, qint64>)
                statement.bind(index, static_cast<int64_t>(v));
            else if constexpr (std::is_same_v<T, double>)
                statement.bind(index, v);
            else if constexpr (std::is_same_v<T, QString>)
                statement.bind(index, v.toStdString());
            else
                statement.bind(index, static_cast<const void *>(v.constData()), int(v.size()));
        },
        value);
}

void StoredForm::bindField(SQLite::Statement &statement, int index, const FieldValue &value)
{
    bind(statement, index, stored(value));
}

StoredValue StoredForm::columnValue(const SQLite::Column &column)
{
    // The type selects the getter of the same storage class, so SQLite is not asked to convert the
    // value.
    const int type = column.getType();
    if (type == SQLite::INTEGER)
        return qint64(column.getInt64());
    if (type == SQLite::FLOAT)
        return column.getDouble();
    // The explicit byte count keeps text whole even when it contains a zero character; the same
    // holds for the blob below.
    if (type == SQLite::TEXT)
        return QString::fromUtf8(column.getText(), column.getBytes());
    if (type == SQLite::BLOB)
        return QByteArray(static_cast<const char *>(column.getBlob()), column.getBytes());
    return std::monostate {};
}

// `out` is written only when Value is returned. A UUID held as text gives Other, although readUuid
// would accept it.
StoredForm::ColumnRead StoredForm::readUuidColumn(const SQLite::Column &column, QUuid &out)
{
    const int type = column.getType();
    if (type == SQLite::Null)
        return ColumnRead::Null;
    if (type != SQLite::BLOB || column.getBytes() != 16)
        return ColumnRead::Other;
    out = QUuid::fromRfc4122(QByteArrayView(static_cast<const char *>(column.getBlob()), 16));
    return ColumnRead::Value;
}

StoredForm::ColumnRead StoredForm::readTextColumn(const SQLite::Column &column, QString &out)
{
    const int type = column.getType();
    if (type == SQLite::Null)
        return ColumnRead::Null;
    if (type != SQLite::TEXT)
        return ColumnRead::Other;
    out = QString::fromUtf8(column.getText(), column.getBytes());
    return ColumnRead::Value;
}

// Text that is no valid address gives Other, like a wrong column type, so that readUrl can report
// it. `out` changes only on success.
StoredForm::ColumnRead StoredForm::readUrlColumn(const SQLite::Column &column, QUrl &out)
{
    QString text;
    const ColumnRead read = readTextColumn(column, text);
    if (read != ColumnRead::Value)
        return read;
    std::optional<QUrl> url = urlFromText(text);
    if (!url)
        return ColumnRead::Other;
    out = std::move(*url);
    return ColumnRead::Value;
}

std::optional<QDateTime> StoredForm::dateFromText(QByteArrayView utf8)
{
    // Unsigned bytes keep UTF-8 bytes above 127 as 128 to 255 when widened; none of them matches a
    // digit or separator.
    const auto *text = reinterpret_cast<const unsigned char *>(utf8.data());
    if (const auto milliseconds = parseDateText(DateChars<unsigned char> { text, utf8.size() }))
        return utcFromMilliseconds(*milliseconds);
    return std::nullopt;
}

StoredForm::ColumnRead StoredForm::readDateColumn(const SQLite::Column &column, QDateTime &out)
{
    const int type = column.getType();
    if (type == SQLite::Null)
        return ColumnRead::Null;
    // Dates held as numbers end here as Other; readDate is the one that understands them.
    if (type != SQLite::TEXT)
        return ColumnRead::Other;
    std::optional<QDateTime> date = dateFromText(QByteArrayView(column.getText(), column.getBytes()));
    if (!date)
        return ColumnRead::Other;
    out = std::move(*date);
    return ColumnRead::Value;
}

QUuid StoredForm::readUuid(const StoredValue &value)
{
    // A blob of another length leaves the branches without returning and reaches fail() at the
    // end, as does malformed text.
    if (const auto *blob = std::get_if<QByteArray>(&value)) {
        if (blob->size() == 16)
            return QUuid::fromRfc4122(*blob);
    } else if (const auto *text = std::get_if<QString>(&value)) {
        static const QString hexDigits = QStringLiteral("0123456789abcdefABCDEF");
        // The layout is checked by hand because QUuid::fromString accepts more, such as braces,
        // and reports bad text only by a null UUID. Groups of 8, 4, 4, 4 and 12 digits put the
        // hyphens at 8, 13, 18 and 23.
        bool wellFormed = text->size() == 36;
        for (qsizetype i = 0; wellFormed && i < 36; ++i) {
            const QChar c = text->at(i);
            wellFormed = (i == 8 || i == 13 || i == 18 || i == 23) ? c == QLatin1Char('-') : hexDigits.contains(c);
        }
        if (wellFormed)
            return QUuid::fromString(*text);
    }
    fail(QStringLiteral("a UUID"), value);
}

QDateTime StoredForm::readDate(const StoredValue &value)
{
    if (const auto *text = std::get_if<QString>(&value)) {
        if (const auto milliseconds = parseDateText(*text))
            return utcFromMilliseconds(*milliseconds);
    } else if (const auto *integer = std::get_if<qint64>(&value)) {
        // Whole seconds to milliseconds: -1 becomes -1000, one second before 1970.
        return utcFromMilliseconds(*integer * 1000);
    } else if (const auto *real = std::get_if<double>(&value)) {
        // NaN and infinity have no millisecond value to round to, so they fall through to fail().
        if (std::isfinite(*real))
            return utcFromMilliseconds(std::llround(*real * 1000.0));
    }
    fail(QStringLiteral("a date"), value);
}

QString StoredForm::readText(const StoredValue &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    fail(QStringLiteral("text"), value);
}

qint64 StoredForm::readInteger(const StoredValue &value)
{
    // A REAL is refused even when it is whole, so 3.0 does not read as 3.
    if (const auto *integer = std::get_if<qint64>(&value))
        return *integer;
    fail(QStringLiteral("an integer"), value);
}

double StoredForm::readReal(const StoredValue &value)
{
    if (const auto *real = std::get_if<double>(&value))
        return *real;
    // A whole number may come back as INTEGER, so 180 reads as 180.0. Beyond 2^53 the conversion
    // can round.
    if (const auto *integer = std::get_if<qint64>(&value))
        return double(*integer);
    fail(QStringLiteral("a real number"), value);
}

bool StoredForm::readBoolean(const StoredValue &value)
{
    if (const auto *integer = std::get_if<qint64>(&value))
        return *integer != 0;
    fail(QStringLiteral("a Boolean"), value);
}

QUrl StoredForm::readUrl(const StoredValue &value)
{
    if (const auto *text = std::get_if<QString>(&value)) {
        if (std::optional<QUrl> url = urlFromText(*text))
            return *url;
    }
    fail(QStringLiteral("a web address"), value);
}

TextMap StoredForm::readTextMap(const StoredValue &value)
{
    if (const auto *text = std::get_if<QString>(&value)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
        // An array parses without error too, so being an object is tested separately.
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            TextMap map;
            const QJsonObject object = document.object();
            bool allStrings = true;
            // Stops at the first value that is not a string. That entry is still inserted, as
            // empty text, but the map is then dropped.
            for (auto it = object.constBegin(); it != object.constEnd() && allStrings; ++it) {
                allStrings = it.value().isString();
                map.insert(it.key(), it.value().toString());
            }
            if (allStrings)
                return map;
        }
    }
    fail(QStringLiteral("a JSON object of strings"), value);
}

QString StoredForm::describe(const StoredValue &value)
{
    // Text of up to 40 UTF-16 units is quoted whole; from 41 on, the first 40 and "..." are shown.
    // Numbers use QString's default six significant digits, so a long real appears rounded.
    return std::visit(
        [](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return QStringLiteral("NULL");
            else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, double>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, QString>)
                return QLatin1Char('"') + (v.size() > 40 ? v.left(40) + QStringLiteral("...") : v) + QLatin1Char('"');
            else
                return QStringLiteral("a blob of %1 bytes").arg(v.size());
        },
        value);
}

} // namespace tunestead
