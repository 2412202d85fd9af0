/*
 * Checks the free text functions of the string extensions, mostly against tables of inputs and
 * expected results. Qt Test calls a slot's "_data" partner first and then the slot once for each
 * row, where QFETCH reads the columns by name, so renaming a column means changing both. JSON
 * decoding and the raw-value round trip are checked without a table. Where a slot has the same
 * name as the function it checks, it hides that function inside the class, so the call is
 * qualified with the namespace.
 */
#include "basics/string_extensions/string_extensions.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

namespace {

// Target type for the parseJSON checks. fromJson asks for both fields, so an object without "year"
// fails to decode even though the member has a default of 0.
struct DatedTrack
{
    QString title;
    int year = 0;
    static DatedTrack fromJson(const QJsonValue &json)
    {
        const QJsonObject object = JsonCoding<QJsonObject>::decode(json);
        // Braced initialisers run left to right, so "title" is decoded before "year" and an error
        // from it leaves "year" unread.
        return DatedTrack { decodeValue<QString>(object, u"title"_qs), decodeValue<int>(object, u"year"_qs) };
    }
};

} // namespace

class StringExtensionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blankAndPresent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blank");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("spaces, tabs and line breaks") << u" \t\n \r\n\t "_qs << true;
        // U+00A0 and U+3000 are space separators and U+2028 is a line separator, all in category
        // Z; U+0085 is a control character and has to be recognised separately.
        QTest::newRow("no-break and ideographic spaces") << u"\u00A0\u3000\u2028\u0085"_qs << true;
        QTest::newRow("one visible character among whitespace") << u"  \n x \t"_qs << false;
        // U+200B is a format character (category Cf), so a text that looks empty still counts as
        // present.
        QTest::newRow("zero-width space is not whitespace") << u"\u200B"_qs << false;
    }

    void blankAndPresent()
    {
        QFETCH(QString, text);
        QFETCH(bool, blank);
        QCOMPARE(isBlank(text), blank);
        QCOMPARE(isPresent(text), !blank);
    }

    void validURL_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("https with host") << u"https://example.org/path?q=1"_qs << true;
        QTest::newRow("http with host") << u"http://localhost:8080"_qs << true;
        QTest::newRow("file without host") << u"file:///tmp/report.html"_qs << true;
        QTest::newRow("file with host") << u"file://server/share"_qs << true;
        // This parses as a URL with the path "relative/path", so only the missing host makes it
        // fail; the same lack is accepted for "file".
        QTest::newRow("https without host") << u"https:relative/path"_qs << false;
        QTest::newRow("another scheme") << u"ftp://example.org"_qs << false;
        QTest::newRow("mailto") << u"mailto:someone@example.org"_qs << false;
        // QUrl lower-cases the scheme while parsing, so a check of the parsed scheme alone would
        // accept this text.
        QTest::newRow("scheme in capitals") << u"HTTPS://example.org"_qs << false;
        QTest::newRow("no scheme") << u"example.org"_qs << false;
        QTest::newRow("rejected by the parser") << u"https://exa mple.org"_qs << false;
        QTest::newRow("empty") << QString() << false;
    }

    void validURL()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidURL(text), valid);
    }

    void matchesRegex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("single letter anywhere") << u"Scrobbler"_qs << u"b"_qs << true;
        QTest::newRow("case-sensitive") << u"Scrobbler"_qs << u"S.*R"_qs << false;
        // Without the multiline option "^" matches only at the start of the text, not after the
        // line break.
        QTest::newRow("anchors the whole text") << u"one\ntwo"_qs << u"^two"_qs << false;
        QTest::newRow("dot does not cross a line break") << u"one\ntwo"_qs << u"one.two"_qs << false;
        // Text and pattern are identical, so falling back to a literal search would find a match;
        // the expected false rules that out.
        QTest::newRow("pattern that does not compile") << u"(abc"_qs << u"(abc"_qs << false;
    }

    void matchesRegex()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        QCOMPARE(tunestead::matchesRegex(text, pattern), matches);
    }

    void parseJSONDecodesOrReportsTheFailure()
    {
        const auto track = parseJSON<DatedTrack>(uR"({"title":"Blue in Green","year":1959})"_qs);
        QVERIFY(track.isSuccess());
        QCOMPARE(track.value().title, u"Blue in Green"_qs);
        QCOMPARE(track.value().year, 1959);

        // The message has to be registered before the call that logs it, and Qt Test fails the
        // function if it never arrives. This pins the detail that the returned StringError leaves
        // out.
        QTest::ignoreMessage(QtCriticalMsg, "No value for the key \"year\".");
        const auto incomplete = parseJSON<DatedTrack>(uR"({"title":"Blue in Green"})"_qs);
        QVERIFY(!incomplete.isSuccess());
        QCOMPARE(incomplete.error(), StringError::unableToDecodeJSON);

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^The data is not valid JSON"_qs));
        QVERIFY(!parseJSON<DatedTrack>(u"not json"_qs).isSuccess());
    }

    void shortenToMaxChars_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<QString>("expected");
        // (10 - 1) / 2 keeps 4 characters a side, so the result has 9, one below the maximum. The
        // odd maximum 11 keeps 5 a side and fills all 11.
        QTest::newRow("longer, even maximum") << u"abcdefghijk"_qs << qint64(10) << u"abcd…hijk"_qs;
        QTest::newRow("longer, odd maximum") << u"abcdefghijkl"_qs << qint64(11) << u"abcde…hijkl"_qs;
        // A text that already fits is never shortened, exactly the maximum included.
        QTest::newRow("exactly the maximum") << u"abcdefghij"_qs << qint64(10) << u"abcdefghij"_qs;
        QTest::newRow("shorter") << u"abcdefghi"_qs << qint64(10) << u"abcdefghi"_qs;
        QTest::newRow("empty with zero") << QString() << qint64(0) << QString();
        // (2 - 1) / 2 is 0, so only the ellipsis remains. A maximum of zero gives the same,
        // because (0 - 1) / 2 truncates to 0; the result is then longer than the maximum.
        QTest::newRow("maximum of two") << u"abc"_qs << qint64(2) << u"…"_qs;
        QTest::newRow("maximum of zero") << u"abc"_qs << qint64(0) << u"…"_qs;
        // (-5 - 1) / 2 is -3, so a negative count has to act like keeping nothing.
        QTest::newRow("negative maximum") << u"abc"_qs << qint64(-5) << u"…"_qs;
        // Five clusters of two UTF-16 units each: (3 - 1) / 2 keeps one whole cluster a side,
        // where counting units would part the letter from its accent.
        QTest::newRow("grapheme clusters count as one")
            << u"e\u0301e\u0301e\u0301e\u0301e\u0301"_qs << qint64(3) << u"e\u0301…e\u0301"_qs;
        QTest::newRow("emoji count as one") << u"🎵🎶🎵🎶"_qs << qint64(3) << u"🎵…🎶"_qs;
    }

    void shortenToMaxChars()
    {
        QFETCH(QString, text);
        QFETCH(qint64, maximum);
        QFETCH(QString, expected);
        QCOMPARE(tunestead::shortenToMaxChars(text, maximum), expected);
    }

    void replacing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        QTest::newRow("runs of whitespace")
            << u"Tunestead  Diagnostics Report"_qs << u"\\s+"_qs << u"-"_qs << u"Tunestead-Diagnostics-Report"_qs;
        QTest::newRow("unbalanced parenthesis") << u"a (b"_qs << u"(b"_qs << u"x"_qs << u"a (b"_qs;
        QTest::newRow("replacement is literal") << u"a1b2"_qs << u"(\\d)"_qs << u"$1\\"_qs << u"a$1\\b$1\\"_qs;
        // The lazy quantifier ends each match at the nearest "-->"; a greedy one would run on to
        // the last and leave "ac".
        QTest::newRow("lazy one-line comments")
            << u"a<!--x-->b<!--y-->c"_qs << u"<!--.+?-->"_qs << QString() << u"abc"_qs;
        QTest::newRow("home folder") << u"/home/ana/Music"_qs << u"^/home/[^/]+/"_qs << u"~/"_qs << u"~/Music"_qs;
        QTest::newRow("no match") << u"abc"_qs << u"z"_qs << u"-"_qs << u"abc"_qs;
    }

    void replacing()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        QCOMPARE(tunestead::replacing(text, pattern, replacement), expected);
    }

    void escaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("character");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one backslash doubled") << u"a\\b"_qs << int(EscapableCharacter::backslashes) << u"a\\\\b"_qs;
        QTest::newRow("double quotes") << u"say \"hi\""_qs << int(EscapableCharacter::doublequotes)
                                       << u"say \\\"hi\\\""_qs;
        QTest::newRow("no double quotes") << u"plain"_qs << int(EscapableCharacter::doublequotes) << u"plain"_qs;
        // The quote gains a backslash and the one already there is not doubled. To escape both
        // characters, backslashes must go first, or the ones added for the quotes would be doubled
        // too.
        QTest::newRow("escaped quote gets another backslash only")
            << u"\\\""_qs << int(EscapableCharacter::doublequotes) << u"\\\\\""_qs;
        QTest::newRow("backticks") << u"`code`"_qs << int(EscapableCharacter::backticks) << u"\\`code\\`"_qs;
    }

    void escaped()
    {
        QFETCH(QString, text);
        QFETCH(int, character);
        QFETCH(QString, expected);
        QCOMPARE(tunestead::escaped(text, EscapableCharacter(character)), expected);
    }

    void escapableCharacterFromRawValue()
    {
        // The list is written out by hand, so a new enum value is covered only once it is added
        // here.
        for (const auto character :
            { EscapableCharacter::doublequotes, EscapableCharacter::backslashes, EscapableCharacter::backticks })
            QCOMPARE(escapableCharacter(rawValue(character)), character);
        QCOMPARE(rawValue(EscapableCharacter::doublequotes), u"(\\\")"_qs);
        QCOMPARE(rawValue(EscapableCharacter::backslashes), u"(\\\\)"_qs);
        QCOMPARE(rawValue(EscapableCharacter::backticks), u"(`)"_qs);
        // The raw value is the whole pattern with its parentheses, so neither the bare character
        // nor a pattern followed by a space is recognised.
        QCOMPARE(escapableCharacter(u"\""_qs), std::nullopt);
        QCOMPARE(escapableCharacter(u"(`) "_qs), std::nullopt);
    }

    void oneSidedTrimming_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("both sides") << u"  \n a b  \n"_qs << u"a b  \n"_qs << u"  \n a b"_qs;
        QTest::newRow("only whitespace") << u" \t\r\n"_qs << QString() << QString();
        QTest::newRow("nothing to trim") << u"ab"_qs << u"ab"_qs << u"ab"_qs;
        // The space and U+0301 form one grapheme cluster, which trimmedStart removes whole; going
        // by code unit would leave the accent at the front.
        QTest::newRow("space with a combining mark is one whitespace character")
            << u" \u0301x"_qs << u"x"_qs << u" \u0301x"_qs;
        QTest::newRow("line separator") << u"x\u2028"_qs << u"x\u2028"_qs << u"x"_qs;
    }

    void oneSidedTrimming()
    {
        QFETCH(QString, text);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QCOMPARE(trimmedStart(text), start);
        QCOMPARE(trimmedEnd(text), end);
    }

    void toBool_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << u"true"_qs << true;
        QTest::newRow("mixed case") << u"TrUe"_qs << true;
        QTest::newRow("yes") << u"yes"_qs << false;
        QTest::newRow("on") << u"on"_qs << false;
        QTest::newRow("one") << u"1"_qs << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("leading space") << u" true"_qs << false;
    }

    void toBool()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(tunestead::toBool(text), expected);
    }

    void toDate_data()
    {
        // The rows with an offset name this same instant: 14:30 minus 2:00 and 09:00 plus 3:30
        // both give 12:30 UTC.
        const QDateTime instant(QDate(2024, 5, 1), QTime(12, 30, 0, 250), Qt::UTC);
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("milliseconds and Z") << u"2024-05-01T12:30:00.250Z"_qs << instant;
        QTest::newRow("same instant at plus two hours") << u"2024-05-01T14:30:00.250+02:00"_qs << instant;
        QTest::newRow("negative offset") << u"2024-05-01T09:00:00.250-03:30"_qs << instant;
        // An invalid QDateTime in the expected column stands for "no result"; the test slot
        // compares its validity with has_value().
        QTest::newRow("without fractional seconds") << u"2024-05-01T12:30:00Z"_qs << QDateTime();
        QTest::newRow("bare date") << u"2024-05-01"_qs << QDateTime();
        // February 2024 has 29 days, so the 30th must be refused rather than carried over into
        // March.
        QTest::newRow("impossible day") << u"2024-02-30T12:30:00.250Z"_qs << QDateTime();
        QTest::newRow("no zone") << u"2024-05-01T12:30:00.250"_qs << QDateTime();
    }

    void toDate()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto date = tunestead::toDate(text);
        QCOMPARE(date.has_value(), expected.isValid());
        if (date)
            QCOMPARE(*date, expected);
    }

    void sha256_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QString() << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_qs;
        QTest::newRow("abc") << u"abc"_qs << u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_qs;
        // The bytes C3 A9 are the UTF-8 form of "é", so hashing Latin-1 or UTF-16 data instead
        // would give another digest.
        QTest::newRow("non-ASCII hashes its UTF-8")
            << u"é"_qs << QString::fromLatin1(QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Sha256).toHex());
    }

    void sha256()
    {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(tunestead::sha256(text), digest);
        QVERIFY(QRegularExpression(u"^[0-9a-f]{64}$"_qs).match(tunestead::sha256(text)).hasMatch());
    }

    void capitalizedFirstChar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("two words") << u"hello World"_qs << u"Hello World"_qs;
        QTest::newRow("rest not lower-cased") << u"iPHONE"_qs << u"IPHONE"_qs;
        // Full case mapping turns one character into two, so the result can be longer than the
        // input.
        QTest::newRow("sharp s becomes two letters") << u"ßtraße"_qs << u"SStraße"_qs;
        QTest::newRow("combining mark stays with its letter") << u"e\u0301t\u00e9"_qs << u"E\u0301t\u00e9"_qs;
    }

    void capitalizedFirstChar()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(tunestead::capitalizedFirstChar(text), expected);
    }
};

TUNESTEAD_TEST(StringExtensionsTest)
#include "string_extensions_test.moc"
